/*
 * A dialog sets the session's work path by pointing at the "archivoscompartidos.rt" marker file,
 * or, for a superuser, disables the shared folder instead. The constructor builds the widgets, and
 * then Form_Load fills the box from the session and shows the disable controls only to the
 * superuser type. Saving branches on the checkbox. guardarRuta validates the text against the
 * connection server, stores the folder under a window guard with timeouts, updates the session and
 * the parent's EtRutaTrabajo label, and accepts. deshabilitarCarpeta runs the disabling and then
 * ends the program. The help icon is clicked through the event filter and opened by the
 * replaceable m_abrirDocumento function.
 */
#include "console/FrmRutaTrabajo.h"

#include "console/ruta_trabajo.h"
#include "core/controles_ui.h"
#include "core/errores.h"
#include "core/login.h"
#include "core/session.h"
#include "core/sql.h"
#include "core/tema_ui.h"
#include "platform/construir_ui.h"
#include "platform/dialogs_ui.h"
#include "platform/guardia_ui.h"
#include "platform/paths.h"
#include "platform/widgets_ui.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>

namespace v7 {

namespace {

using err::kCrLf;
const QString kTitulo = QStringLiteral("VELIRO7");
const QString kSugerencia =
    QStringLiteral("Utilice ésta opción para deshabilitar la carpeta compartida, será necesario cerrar el módulo de "
                   "Administración y reinstalar los clientes de VELIRO7");

} // namespace

FrmRutaTrabajo::FrmRutaTrabajo(QWidget* parent)
    : QDialog(parent), m_abrirDocumento([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
    setObjectName(QStringLiteral("FrmRutaTrabajo"));
    setWindowTitle(QStringLiteral("Archivos de trabajo"));
    // construir must run first: Form_Load styles and fills widgets that construir creates.
    construir();
    Form_Load();
}

FrmRutaTrabajo::~FrmRutaTrabajo() = default;

QString FrmRutaTrabajo::documentoAyuda() {
    // The help file is looked up beside the program, not in the work path; the relative name is
    // appended directly to the program folder.
    return paths::programFolder() + QStringLiteral("ayuda/DeshabilitarCarpetaCompartida.html");
}

void FrmRutaTrabajo::construir() {
    using namespace ui;
    setFixedSize(px(7200), px(4500));

    ImgCabecera = crearImagenCabecera(this);

    PanelCentral = panel(this, QStringLiteral("PanelCentral"), twips(360, 1000, 6480, 2600));
    EtSeleccione =
        etiqueta(PanelCentral, QStringLiteral("EtSeleccione"),
                 QStringLiteral("Seleccione la ubicación del archivo \"archivoscompartidos.rt\""), 240, 240, 6000);
    TxtRutaTrabajo = caja(PanelCentral, QStringLiteral("TxtRutaTrabajo"), 240, 600, 6000);
    rotular(EtSeleccione, TxtRutaTrabajo);
    BtnExaminar = boton(PanelCentral, QStringLiteral("BtnExaminar"), QStringLiteral("&Examinar..."), 4440, 1050, 1800);
    ChkEliminaCarpeta =
        casilla(PanelCentral, QStringLiteral("ChkEliminaCarpeta"), QString(), twips(240, 1800, 300, 300));
    EtCarpeta = etiqueta(PanelCentral, QStringLiteral("EtCarpeta"), QStringLiteral("Deshabilitar carpeta compartida"),
                         560, 1830, 3600);
    // Its caption is the label beside it: a screen reader names it by that text.
    nombreAccesible(ChkEliminaCarpeta, EtCarpeta->text(), kSugerencia);
    EtCarpeta->setToolTip(kSugerencia);
    EtCarpeta->setBuddy(ChkEliminaCarpeta);
    ImgAyuda = control<QLabel>(PanelCentral, QStringLiteral("ImgAyuda"), twips(4200, 1740, 420, 420));
    ImgAyuda->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(ImgAyuda->size()));
    ImgAyuda->setCursor(Qt::PointingHandCursor);
    nombreAccesible(ImgAyuda, QStringLiteral("Ayuda para deshabilitar la carpeta compartida"), kSugerencia);
    // A QLabel has no click signal, so the dialog watches its events and eventFilter turns a mouse
    // release into ImgAyuda_Click.
    ImgAyuda->installEventFilter(this);

    BtnGrabar = boton(this, QStringLiteral("BtnGrabar"), QStringLiteral("Guardar"), 3240, 3800, 1700);
    BtnCerrar = boton(this, QStringLiteral("BtnCerrar"), QStringLiteral("&Cerrar"), 5140, 3800, 1700);

    connect(BtnExaminar, &QPushButton::clicked, this, [this] { BtnExaminar_Click(); });
    connect(BtnGrabar, &QPushButton::clicked, this, [this] { BtnGrabar_Click(); });
    connect(BtnCerrar, &QPushButton::clicked, this, [this] { BtnCerrar_Click(); });
}

void FrmRutaTrabajo::Form_Load() {
    AplicarEstiloPanel(PanelCentral);
    AplicarEstiloBotones(this);
    ajustarImagenCabecera(ImgCabecera, this);
    aplicarColorFondo(this);
    const auto& s = sesion();
    TxtRutaTrabajo->setText(s.RutaTrabajo);
    // Upper-casing makes the check case-insensitive; any other type, including an empty one, hides
    // all three disable controls, so only a path can be saved.
    const bool superusuario = s.TipoUsuario.toUpper() == QLatin1String("SUPERUSUARIO");
    ChkEliminaCarpeta->setVisible(superusuario);
    EtCarpeta->setVisible(superusuario);
    ImgAyuda->setVisible(superusuario);
}

bool FrmRutaTrabajo::eventFilter(QObject* watched, QEvent* event) {
    // Returning true consumes the release; every other event or object goes on to QDialog's
    // default handling.
    if (watched == ImgAyuda && event->type() == QEvent::MouseButtonRelease) {
        ImgAyuda_Click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void FrmRutaTrabajo::BtnExaminar_Click() {
    // A network share cannot be browsed here: the dialog starts in the program's folder and the
    // administrator may type a network path instead.
    const QString archivo = dialogs().openFile(this, QStringLiteral("Localizacion de la carpeta compartida..."),
                                               paths::programFolder(), QStringLiteral("Batch Files (*.rt)"));
    // A cancelled file dialog gives an empty name: a warning is shown and the box keeps its
    // previous text.
    if (archivo.isEmpty()) {
        dialogs().message(this, MsgIcon::Warning,
                          QStringLiteral("Debes seleccionar el archivo \"archivoscompartidos.rt\""), MsgButtons::Ok,
                          kTitulo);
        return;
    }
    TxtRutaTrabajo->setText(archivo);
}

void FrmRutaTrabajo::BtnGrabar_Click() {
    // A checked box wins: the typed path is neither validated nor saved.
    if (ChkEliminaCarpeta->isChecked()) {
        deshabilitarCarpeta();
    } else {
        guardarRuta();
    }
}

void FrmRutaTrabajo::seleccionarRuta() {
    SeleccionarTexto(TxtRutaTrabajo);
}

void FrmRutaTrabajo::guardarRuta() {
    const QString texto = TxtRutaTrabajo->text();
    const QString servidor = sesion().ServidorConexion;
    // Each rejection shows its message and then selects the box's text, leaving the dialog open
    // for another try.
    switch (ValidarRutaTrabajo(texto, servidor)) {
    case RechazoRuta::SinArchivoMarca:
        dialogs().message(this, MsgIcon::Critical,
                          QStringLiteral("Seleccione la ubicación del archivo \"ArchivosCompartidos.rt\""),
                          MsgButtons::Ok, kTitulo);
        seleccionarRuta();
        return;
    case RechazoRuta::UnidadLocal:
        dialogs().message(this, MsgIcon::Critical,
                          QStringLiteral("La ruta de trabajo debe ser una dirección de red con el") + kCrLf +
                              QStringLiteral("siguiente formato:    ") + rutaCompartidaEstandar(servidor));
        seleccionarRuta();
        return;
    case RechazoRuta::Ninguno:
        break;
    }
    // What is stored is the folder derived from the typed path, not the path itself; that same
    // folder goes to the session and to the parent's label.
    const QString carpeta = carpetaDeRuta(texto);
    bool guardada = false;
    QString error;
    {
        // The guard lives only in this block, so the window is released before any message box
        // appears.
        GuardiaVentana guardia(this);
        guardada = conPlazos(kPlazosInteractivos, [&] { return GuardarRutaTrabajo(carpeta, &error); });
    }
    // A failure with an empty error shows only the generic text; otherwise the error's detail is
    // added for the user.
    if (!guardada) {
        const QString texto = QStringLiteral("Ocurrió un error al intentar guardar la ruta,") + kCrLf +
                              QStringLiteral("por favor, inténtalo nuevamente");
        // A statement that failed says why (busy data, a lost server); no row to update says nothing more.
        dialogs().message(this, MsgIcon::Critical, error.isEmpty() ? texto : err::textoParaUsuario(texto, error),
                          MsgButtons::Ok, kTitulo);
        seleccionarRuta();
        return;
    }
    dialogs().message(this, MsgIcon::Information, QStringLiteral("La ruta ha sido guardada correctamente"),
                      MsgButtons::Ok, kTitulo);
    sesion().RutaTrabajo = carpeta;
    // The parent's label is found by object name; a parent without a child named EtRutaTrabajo
    // simply gets no update.
    if (parentWidget() != nullptr) {
        if (auto* etiqueta = parentWidget()->findChild<QLabel*>(QStringLiteral("EtRutaTrabajo"))) {
            etiqueta->setText(carpeta);
        }
    }
    accept();
}

void FrmRutaTrabajo::deshabilitarCarpeta() {
    GuardiaVentana guardia(this);
    const QString usuario = sesion().UsuarioBD;
    const ResultadoDeshabilitar r = conPlazos(kPlazosInteractivos, [&] {
        return DeshabilitarCarpetaCompartida(usuario, scriptReportes(), rutaPlantillaConstNo());
    });
    // The guard here is not scoped to a block, so it is released explicitly before the messages
    // that follow.
    guardia.liberar();
    if (!r.ok) {
        dialogs().message(this, MsgIcon::Critical,
                          err::textoParaUsuario(QStringLiteral("No se logró deshabilitar la funcionalidad de la "
                                                               "carpeta \"Archivo de Trabajo\" debido a la siguiente "
                                                               "razón: "),
                                                r.errorText));
        return;
    }
    // A non-empty notice still counts as success: the template warning comes first, then the
    // success message.
    if (!r.avisoConstNo.isEmpty()) {
        dialogs().message(this, MsgIcon::Warning,
                          QStringLiteral("Se cargó la plantilla CONSTNO incluida en el programa en lugar de la de "
                                         "esta instalación:") +
                              kCrLf + r.avisoConstNo);
    }
    dialogs().message(
        this, MsgIcon::Information,
        QStringLiteral("Se ha deshabilitado correctamente la funcionalidad de la carpeta \"Archivos de Trabajo\", sin "
                       "embargo, el recurso compartido aún persiste, es necesario deshabilitarlo manualmente.") +
            kCrLf + kCrLf +
            QStringLiteral("Para terminar con el proceso, el Módulo de Administración se cerrara automáticamente, se "
                           "recomienda abrirlo nuevamente"));
    // Success ends the whole program with code 0, after the message has told the user the module
    // will close.
    terminarPrograma(0);
    // Only reached where the program's end is intercepted.
    accept();
}

void FrmRutaTrabajo::BtnCerrar_Click() {
    // Closing saves nothing; the session's path stays as it was.
    reject();
}

void FrmRutaTrabajo::ImgAyuda_Click() {
    const QString documento = documentoAyuda();
    // Checking for the file first gives a missing document its own message with the full path,
    // separate from the case of no program able to open it.
    if (!QFileInfo(documento).isFile()) {
        dialogs().message(this, MsgIcon::Warning,
                          QStringLiteral("No se encontró el documento de ayuda:") + kCrLf + documento);
        return;
    }
    if (!m_abrirDocumento || !m_abrirDocumento(QUrl::fromLocalFile(documento))) {
        dialogs().message(this, MsgIcon::Warning,
                          QStringLiteral("No hay un programa para abrir el documento de ayuda:") + kCrLf + documento);
    }
}

} // namespace v7
