/*
 * Builds and runs the modal window that exports a library's holdings, either as a dump file for
 * VELIRO7 or as an .ac8 file for VELIRO6. construir lays out and wires the controls, and Form_Load
 * fills the library list, the date range and the server name before the user acts.
 * cmdCreaTablas_Click checks the inputs, stores the library id, dates and version in members,
 * stages the data through acervo::prepararExportacion, and then calls one of two hidden-button
 * handlers to write the file. Each long step gets its callbacks from interfaz(), which feeds the
 * bars, status label, log and error boxes, and runs under a GuardiaVentana that reject() respects.
 */
#include "collection/frmMontarAcervo.h"

#include "collection/escritura_ac8.h"
#include "collection/exportacion.h"
#include "collection/sql_asincrono.h"
#include "core/controles_ui.h"
#include "core/errores.h"
#include "core/fallos_ui.h"
#include "core/listas_ui.h"
#include "core/servidor.h"
#include "core/session.h"
#include "core/tema_ui.h"
#include "platform/construir_ui.h"
#include "platform/dialogs_ui.h"
#include "platform/guardia_ui.h"
#include "platform/widgets_ui.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>

namespace v7 {

namespace {

using err::kCrLf;
// Start of the window title; Form_Load appends the tool version to it.
const QString kCaption = QStringLiteral("Exportar acervo para Biblioteca");
const QString kEncabezado = QStringLiteral("   Generación de archivo de exportación para Acervo de Bibliotecas");

// Colors are packed in blue-green-red order and turned into QColor by colorDesdeBGR; the first two
// tint the captions of the date and path areas, the last two fill those areas' backgrounds.
constexpr int kGris = 8421504;
constexpr int kAzul = 8388608;
constexpr int kFondoGris = 15790320;
constexpr int kFondoBlanco = 16777215;

// A line on top of a log box (the box shows line breaks as its own).
void anteponer(QPlainTextEdit* caja, const QString& texto) {
    // For example "A\r\n" put onto a box holding "B" becomes "A\nB": the CRLF turns into one
    // newline and a single trailing newline is dropped, so no blank line is left between entries.
    QString nuevo = texto;
    nuevo.replace(kCrLf, QStringLiteral("\n"));
    if (nuevo.endsWith(QLatin1Char('\n'))) {
        nuevo.chop(1);
    }
    // The newest entry goes on top, so the whole text is rebuilt on each call.
    const QString anterior = caja->toPlainText();
    caja->setPlainText(anterior.isEmpty() ? nuevo : nuevo + QLatin1Char('\n') + anterior);
}

// Both roles are set so the same call tints a QLabel, which draws WindowText, and a QLineEdit,
// which draws Text.
void colorTexto(QWidget* w, int bgr) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colorDesdeBGR(bgr));
    p.setColor(QPalette::Text, colorDesdeBGR(bgr));
    w->setPalette(p);
}

void colorFondo(QWidget* w, int bgr) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colorDesdeBGR(bgr));
    w->setPalette(p);
    // Without auto fill a plain QFrame would not paint the Window color at all.
    w->setAutoFillBackground(true);
}

} // namespace

frmMontarAcervo::frmMontarAcervo(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmMontarAcervo"));
    setModal(true);
    // construir must run first: Form_Load fills and styles the widgets it creates.
    construir();
    Form_Load();
}

frmMontarAcervo::~frmMontarAcervo() = default;

void frmMontarAcervo::construir() {
    using namespace ui;
    setFixedSize(px(9900), px(9600));

    panelConfig = panel(this, QStringLiteral("panelConfig"), twips(120, 120, 9660, 4500));
    // Wide enough for the whole caption, colon included.
    Label5 = etiqueta(panelConfig, QStringLiteral("Label5"), QStringLiteral("Exportar a formato de:"), 240, 560, 2500);
    OptFormato0 = control<QRadioButton>(panelConfig, QStringLiteral("OptFormato_0"), twips(2800, 540, 1500, 330));
    OptFormato0->setText(QStringLiteral("VELIRO7"));
    OptFormato0->setChecked(true);
    OptFormato1 = control<QRadioButton>(panelConfig, QStringLiteral("OptFormato_1"), twips(4350, 540, 1500, 330));
    OptFormato1->setText(QStringLiteral("VELIRO6"));
    // The direction of the export: from this generation to the library's.
    auto flecha = [this](const QString& nombre, const QString& texto) {
        QLabel* l = etiqueta(panelConfig, nombre, texto, 6000, 460, 3300, 500);
        l->setAlignment(Qt::AlignCenter);
        l->setStyleSheet(QStringLiteral("QLabel { border: 1px solid #00007f; border-radius: 6px; color: #00007f; "
                                        "font-weight: bold; background: #eef2fa; }"));
        return l;
    };
    picV7toV7 = flecha(QStringLiteral("picV7toV7"), QStringLiteral("VELIRO7  \u2192  VELIRO7"));
    picV7toV6 = flecha(QStringLiteral("picV7toV6"), QStringLiteral("VELIRO7  \u2192  VELIRO6"));
    // Only one arrow shows at a time; OptFormato_Click swaps them with the format choice.
    picV7toV6->hide();

    Label6 =
        etiqueta(panelConfig, QStringLiteral("Label6"),
                 QStringLiteral("Los ejemplares y fichas a incluir en el archivo de exportación,"), 240, 1140, 6000);
    Label8 = etiqueta(panelConfig, QStringLiteral("Label8"), QStringLiteral("son para la:"), 240, 1530, 1200);
    cboBibliotecas = control<QComboBox>(panelConfig, QStringLiteral("cboBibliotecas"), twips(1500, 1480, 7900, 360));
    cboBibliotecas->setPlaceholderText(QStringLiteral("Seleccione la biblioteca"));
    // Each caption names its box for a screen reader.
    rotular(Label8, cboBibliotecas);

    frameFechas = control<QFrame>(panelConfig, QStringLiteral("frameFechas"), twips(240, 2000, 9180, 1060));
    Label1 = etiqueta(frameFechas, QStringLiteral("Label1"),
                      QStringLiteral("y fueron creados o modificados en el perido de fechas,"), 120, 80, 6000);
    Label2 = etiqueta(frameFechas, QStringLiteral("Label2"), QStringLiteral("desde:"), 120, 560, 700);
    dFecha1 = control<QDateEdit>(frameFechas, QStringLiteral("dFecha1"), twips(840, 500, 1900, 360));
    Label3 = etiqueta(frameFechas, QStringLiteral("Label3"), QStringLiteral("hasta:"), 3000, 560, 700);
    dFecha2 = control<QDateEdit>(frameFechas, QStringLiteral("dFecha2"), twips(3720, 500, 1900, 360));
    rotular(Label2, dFecha1);
    rotular(Label3, dFecha2);
    for (QDateEdit* d : {dFecha1, dFecha2}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    }

    frameRuta = control<QFrame>(panelConfig, QStringLiteral("frameRuta"), twips(240, 3160, 9180, 1100));
    Label4 = etiqueta(frameRuta, QStringLiteral("Label4"), QStringLiteral("Ubicación para el archivo de exportación:"),
                      120, 80, 5000);
    txtRuta = caja(frameRuta, QStringLiteral("txtRuta"), 120, 520, 8200, 360);
    rotular(Label4, txtRuta);
    cmdBrowse = boton(frameRuta, QStringLiteral("cmdBrowse"), QStringLiteral("..."), 8400, 500, 660, 400);
    // "..." says nothing to a screen reader.
    cmdBrowse->setAccessibleName(QStringLiteral("Examinar"));
    cmdBrowse->setToolTip(QStringLiteral("Elegir la carpeta del archivo de exportación"));

    Label7 = etiqueta(this, QStringLiteral("Label7"), QStringLiteral("Servidor de VELIRO7:"), 240, 4740, 2000);
    lblServerIP = etiqueta(this, QStringLiteral("lblServerIP"), QString(), 2300, 4740, 4000);

    frmProgress = control<QGroupBox>(this, QStringLiteral("frmProgress"), twips(120, 5100, 9660, 1260));
    frmProgress->setTitle(QStringLiteral("Estado actual del proceso:"));
    lblEstatusGlobal =
        etiqueta(frmProgress, QStringLiteral("lblEstatusGlobal"), QStringLiteral("Avance global:"), 240, 380, 2400);
    PBarGral = control<QProgressBar>(frmProgress, QStringLiteral("PBarGral"), twips(2700, 380, 6700, 280));
    lblEstatus =
        etiqueta(frmProgress, QStringLiteral("lblEstatus"), QStringLiteral("Avance especifico"), 240, 820, 2400);
    PBar1 = control<QProgressBar>(frmProgress, QStringLiteral("PBar1"), twips(2700, 820, 6700, 280));
    // Both bars start at 1 in a 1 to 100 range; interfaz() and executeSQLasync change their ranges
    // as the work runs.
    for (QProgressBar* b : {PBarGral, PBar1}) {
        b->setTextVisible(false);
        b->setRange(1, 100);
        b->setValue(1);
    }

    txtLog = control<QPlainTextEdit>(this, QStringLiteral("txtLog"), twips(120, 6480, 4700, 2340));
    txtLog->setReadOnly(true);
    txtLog->setAccessibleName(QStringLiteral("Bitácora"));
    frameLOG = control<QGroupBox>(this, QStringLiteral("frameLOG"), twips(4920, 6400, 4860, 2420));
    frameLOG->setTitle(QStringLiteral("Log de errores encontrados:"));
    txtERR = control<QPlainTextEdit>(frameLOG, QStringLiteral("txtERR"), twips(120, 300, 4620, 2000));
    txtERR->setReadOnly(true);
    txtERR->setAccessibleName(frameLOG->title());
    // Shown only by cmdArchivoDUMP_V6_Click when a result carries details, and then left visible
    // while the window stays open.
    frameLOG->hide();

    cmdCreaTablas = boton(this, QStringLiteral("cmdCreaTablas"), QStringLiteral("Exporta acervo"), 5640, 8940, 2000);
    cmdRegresar = boton(this, QStringLiteral("cmdRegresar"), QStringLiteral("&Regresar"), 7780, 8940, 2000);
    // Never shown: their handlers are the two file writers the export calls.
    creaArchivoDUMP = boton(this, QStringLiteral("creaArchivoDUMP"), QStringLiteral("Crea archivo"), 120, 8940, 1800);
    cmdArchivoDUMP_V6 =
        boton(this, QStringLiteral("cmdArchivoDUMP_V6"), QStringLiteral("Exporta a VELIRO6"), 2040, 8940, 1800);
    creaArchivoDUMP->hide();
    cmdArchivoDUMP_V6->hide();

    // Index 0 is the VELIRO7 format, index 1 the VELIRO6 format.
    connect(OptFormato0, &QRadioButton::clicked, this, [this] { OptFormato_Click(0); });
    connect(OptFormato1, &QRadioButton::clicked, this, [this] { OptFormato_Click(1); });
    connect(cmdBrowse, &QPushButton::clicked, this, [this] { cmdBrowse_Click(); });
    connect(cmdRegresar, &QPushButton::clicked, this, [this] { cmdRegresar_Click(); });
    connect(cmdCreaTablas, &QPushButton::clicked, this, [this] { cmdCreaTablas_Click(); });
    connect(creaArchivoDUMP, &QPushButton::clicked, this, [this] { creaArchivoDUMP_Click(); });
    connect(cmdArchivoDUMP_V6, &QPushButton::clicked, this, [this] { cmdArchivoDUMP_V6_Click(); });
}

void frmMontarAcervo::Form_Load() {
    auto& s = sesion();
    setWindowTitle(kCaption + QStringLiteral(" - ") + s.VersionHerramienta);
    AplicarEstiloPanelEncabezado(panelConfig, kEncabezado, true, true);
    // The enlarged caption is the header's alone: the panel's controls keep the window's font.
    QFont propia = font();
    propia.setFamily(propia.family()); // set explicitly, so the panel's font is not inherited
    propia.setPointSize(propia.pointSize());
    propia.setBold(false);
    // Only direct children of panelConfig are set here; the widgets inside frameFechas and
    // frameRuta then take this font from their frame.
    for (QObject* o : panelConfig->children()) {
        if (auto* w = qobject_cast<QWidget*>(o)) {
            w->setFont(propia);
        }
    }
    AplicarEstiloBotones(this);
    aplicarColorFondo(this);
    for (QFrame* f : {frameFechas, frameRuta}) {
        colorFondo(f, kFondoBlanco);
    }
    conexionPrincipal();
    // The secondary connection is made the same as the principal one opened just above.
    s.ConexionSecundaria = s.ConexionPrincipal;
    lblServerIP->setText(s.ServidorSesion);
    // The id goes with each entry: the text shows it in three digits or more.
    (void)LlenarCombo(acervo::sqlListaBibliotecas(), cboBibliotecas);
    for (int i = 0; i < cboBibliotecas->count(); ++i) {
        bool ok = false;
        // An entry "0012 - Central" gives the text before " - ", "0012", and so id 12; an entry
        // with no number there gets an empty QVariant, which later makes the check report no valid
        // library.
        const int id = cboBibliotecas->itemText(i).section(QStringLiteral(" - "), 0, 0).toInt(&ok);
        cboBibliotecas->setItemData(i, ok ? QVariant(id) : QVariant());
    }
    // No library is selected at start, so the placeholder shows until the user picks one.
    cboBibliotecas->setCurrentIndex(-1);
    // From the first day of this month to today.
    const QDate hoy = QDate::currentDate();
    dFecha1->setDate(QDate(hoy.year(), hoy.month(), 1));
    dFecha2->setDate(hoy);
    // Gives the form the VELIRO7 look that matches OptFormato0 being checked in construir.
    OptFormato_Click(0);
}

void frmMontarAcervo::OptFormato_Click(int Index) {
    // VELIRO7 gets blue captions, white and enabled date and path areas; VELIRO6 greys and
    // disables them, since that format's file path comes from a save dialog instead.
    const bool v7 = Index == 0;
    for (QWidget* w : std::initializer_list<QWidget*>{Label1, Label2, Label3, Label4, txtRuta}) {
        colorTexto(w, v7 ? kAzul : kGris);
    }
    dFecha1->setEnabled(v7);
    dFecha2->setEnabled(v7);
    for (QFrame* f : {frameFechas, frameRuta}) {
        colorFondo(f, v7 ? kFondoBlanco : kFondoGris);
        f->setEnabled(v7);
    }
    picV7toV7->setVisible(v7);
    picV7toV6->setVisible(!v7);
}

void frmMontarAcervo::cmdBrowse_Click() {
    const QString carpeta = SeleccionarCarpeta(this, QStringLiteral("Indica el directorio para generar archivo de "
                                                                    "exportación"));
    if (!carpeta.isEmpty()) {
        txtRuta->setText(carpeta);
    } else {
        SeleccionarTexto(txtRuta);
    }
}

void frmMontarAcervo::cmdRegresar_Click() {
    close();
}

void frmMontarAcervo::reject() {
    // Escape while a run works must not close the window under it.
    if (GuardiaVentana::bloqueada(this)) {
        return;
    }
    QDialog::reject();
}

acervo::InterfazExportacion frmMontarAcervo::interfaz() {
    acervo::InterfazExportacion ui;
    // Statements run through executeSQLasync on the specific bar, and the text left in errorLocal
    // is copied out for the caller.
    ui.sentencia = [this](const QString& sql, QString& error) {
        const bool ok = executeSQLasync(sql, PBar1, 0, errorLocal);
        error = errorLocal;
        return ok;
    };
    // barra(b, 3, 10) sets the range to 1..10 and the value to 3; barra(b, 5, 0) keeps the current
    // range and only sets the value.
    auto barra = [](QProgressBar* b, int valor, int maximo) {
        if (maximo > 0) {
            b->setRange(1, maximo);
        }
        b->setValue(valor);
    };
    ui.avanceGeneral = [this, barra](int valor, int maximo) { barra(PBarGral, valor, maximo); };
    ui.avanceEspecifico = [this, barra](int valor, int maximo) { barra(PBar1, valor, maximo); };
    ui.estado = [this](const QString& texto) { lblEstatus->setText(texto); };
    // The log puts the newest line on top, while the error box adds lines at the bottom.
    ui.registro = [this](const QString& linea) { anteponer(txtLog, linea); };
    // The lines stay from run to run while the window is open.
    ui.error = [this](const QString& linea) { txtERR->appendPlainText(linea); };
    ui.aviso = [this](std::optional<Gravedad> gravedad, const QString& texto, const QString& titulo) {
        // With no severity the message shows without an icon.
        dialogs().message(this, gravedad ? iconoDe(*gravedad) : MsgIcon::None, texto, MsgButtons::Ok, titulo);
    };
    return ui;
}

bool frmMontarAcervo::executeSQLasync(const QString& sql, QProgressBar* elPBar, int recordsAFectados,
                                      QString& MsgError) {
    Q_UNUSED(recordsAFectados);
    // A bar left beyond 1000 by the previous statement starts again from the bottom.
    elPBar->setMinimum(1);
    elPBar->setMaximum(1000);
    if (elPBar->value() < elPBar->minimum()) {
        elPBar->setValue(1);
    }
    // avanzarActividad receives the bar's value and maximum and the lambda writes both back, since
    // either may have changed.
    const bool ok = acervo::ejecutarSentencia(sql, MsgError, [elPBar] {
        int valor = elPBar->value();
        int maximo = elPBar->maximum();
        avanzarActividad(valor, maximo);
        // The maximum is written before the value, because QProgressBar ignores a value outside
        // its current range.
        elPBar->setMaximum(maximo);
        elPBar->setValue(valor);
    });
    // On success the bar is filled; on failure it stays where the last step left it.
    if (ok) {
        elPBar->setValue(elPBar->maximum());
    }
    return ok;
}

void frmMontarAcervo::ImprimeLog(const QString& queTabla, QPlainTextEdit* queTextBox) {
    // Nothing is written when lineaConteo returns no line for the table.
    if (const auto linea = acervo::lineaConteo(queTabla)) {
        anteponer(queTextBox, *linea);
    }
}

void frmMontarAcervo::cmdCreaTablas_Click() {
    // The checks: nothing is changed before they pass.
    bool idValido = false;
    // idValido is false both when no entry is selected, since currentData is then empty, and when
    // the entry's text had no number.
    const int id = cboBibliotecas->currentData().toInt(&idValido);
    const acervo::RechazoExportacion rechazo = acervo::revisarExportacion(
        {cboBibliotecas->currentIndex() >= 0, idValido ? std::optional<int>(id) : std::nullopt, txtRuta->text(),
         dFecha1->date(), dFecha2->date()});
    if (rechazo != acervo::RechazoExportacion::Ninguno) {
        const acervo::Aviso a = acervo::avisoRechazo(rechazo);
        dialogs().message(this, MsgIcon::Warning, a.texto, MsgButtons::Ok, a.titulo);
        // Focus goes to the control behind the refusal: the path box, the end date, or otherwise
        // the library list.
        QWidget* foco = rechazo == acervo::RechazoExportacion::SinCarpeta         ? static_cast<QWidget*>(txtRuta)
                        : rechazo == acervo::RechazoExportacion::FechasInvertidas ? static_cast<QWidget*>(dFecha2)
                                                                                  : cboBibliotecas;
        foco->setFocus();
        return;
    }
    // nBib and the date strings stay in members because the writers called later read them from
    // there.
    nBib = id;
    cmdCreaTablas->setEnabled(false);
    // The format is read here once: the run and its writer follow this choice.
    const bool veliro6 = !OptFormato0->isChecked();
    const acervo::Seleccion sel =
        acervo::seleccion(nBib, dFecha1->date(), dFecha2->date(), veliro6, QDate::currentDate());
    sFecha1 = sel.sFecha1;
    sFecha2 = sel.sFecha2;
    // Without the server's tools nothing has been staged yet, so the button is turned back on and
    // the run ends.
    if (ObtenerRutaBinPostgres().isEmpty()) {
        const acervo::Aviso a = acervo::avisoSinHerramientas(sesion().VersionServidor);
        dialogs().message(this, MsgIcon::Information, a.texto, MsgButtons::Ok, a.titulo);
        cmdCreaTablas->setEnabled(true);
        return;
    }
    txtLog->clear();
    // The version string is shared by the staging and the dump writer.
    strVersionAct = acervo::versionActual(QDateTime::currentDateTime());
    // The staging locks the whole window; each writer then locks it for its own work, with its dialogs
    // and its outcome shown on the unlocked window.
    acervo::ResultadoPreparacion r;
    {
        GuardiaVentana guardia(this);
        r = acervo::prepararExportacion(sel, strVersionAct, interfaz());
    }
    switch (r.fin) {
    case acervo::FinPreparacion::FallaEstructura:
        // The button stays off until the window is opened again.
        dialogs().message(this, MsgIcon::Warning, r.aviso, MsgButtons::Ok,
                          QStringLiteral("Exportar acervo para biblioteca"));
        return;
    case acervo::FinPreparacion::Interrumpida:
        dialogs().message(this, MsgIcon::None, r.aviso);
        break;
    case acervo::FinPreparacion::Preparada:
        // The writers are called directly and each takes its own guard, after the staging guard
        // has been released.
        if (!veliro6) {
            creaArchivoDUMP_Click();
        } else {
            cmdArchivoDUMP_V6_Click();
        }
        break;
    }
    // Reached after an interruption or after either writer, whatever its outcome.
    cmdCreaTablas->setEnabled(true);
}

void frmMontarAcervo::creaArchivoDUMP_Click() {
    anteponer(txtLog, QStringLiteral("Generando archivo de respaldo 'dump' de respaldo"));
    const QString bin = ObtenerRutaBinPostgres();
    // Returns quietly when the tools are gone, without the success line.
    if (bin.isEmpty()) {
        return;
    }
    acervo::ResultadoArchivo r;
    {
        GuardiaVentana guardia(this);
        r = acervo::escribirVolcado(bin, txtRuta->text(), nBib, strVersionAct, interfaz());
    }
    // The written file's name is kept whatever the outcome, and mostrarFallo gets the result's
    // message either way.
    m_archivoExportado = r.archivo;
    mostrarFallo(this, r.mensaje, r.titulo);
    if (r.ok) {
        anteponer(txtLog, QStringLiteral("Archivo de exportación 'dump' de respaldo creado exitósamente"));
    }
}

QString frmMontarAcervo::elegirArchivoAc8() {
    QString ruta =
        dialogs().saveFile(this, QStringLiteral("Indique la ubicación y nombre del archivo de exportación (ac8)"),
                           QString(), QStringLiteral("Archivos de acervo para VELIRO6 (*.ac8)"));
    // A name typed with no extension gets one: "acervo" becomes "acervo.ac8", while "acervo.txt"
    // is kept as typed.
    if (!ruta.isEmpty() && QFileInfo(ruta).suffix().isEmpty()) {
        ruta += QStringLiteral(".ac8");
    }
    return ruta;
}

void frmMontarAcervo::cierreAc8() {
    // Puts both bars back at 1 and empties both labels, the global caption included.
    PBarGral->setValue(1);
    PBar1->setValue(1);
    lblEstatus->clear();
    lblEstatusGlobal->clear();
}

bool frmMontarAcervo::Create_Database(const QString& strDBPath) {
    // A failure is shown as a critical message here; the caller only gets true or false.
    const ac8::Resultado r = acervo::crearArchivoAc8(strDBPath);
    if (!r.ok()) {
        dialogs().message(this, MsgIcon::Critical, acervo::textoFallaAc8(r));
    }
    return r.ok();
}

ac8::Resultado frmMontarAcervo::Create_TableEjemplares() {
    // With no open export file the result is kObjetoCerrado with its description, and no table is
    // defined.
    return dbExportacion ? acervo::definirTablaEjemplares(*dbExportacion)
                         : ac8::Resultado{err::kObjetoCerrado, err::descripcion(err::kObjetoCerrado)};
}

ac8::Resultado frmMontarAcervo::Create_TableFichas() {
    return dbExportacion ? acervo::definirTablaFichas(*dbExportacion)
                         : ac8::Resultado{err::kObjetoCerrado, err::descripcion(err::kObjetoCerrado)};
}

bool frmMontarAcervo::GetTagsMARCV6(qint64 queIDficha, QString& strDatosFijos, QString& strTagsMARC, QString* error) {
    // Forwards to acervo::etiquetasV6, which fills the fixed data and tags strings for the given
    // record id.
    return acervo::etiquetasV6(queIDficha, strDatosFijos, strTagsMARC, error);
}

void frmMontarAcervo::cmdArchivoDUMP_V6_Click() {
    // The file's name comes from the save dialog alone; a folder at it is asked for again. Nothing is removed
    // here: the finished file replaces an earlier one of this program's user, and goes under a free name
    // where anything else stands (a folder still there the second time too).
    QString ruta = elegirArchivoAc8();
    // The second choice is taken as it comes back, without a new check.
    if (!ruta.isEmpty() && !acervo::nombreAc8Utilizable(ruta)) {
        dialogs().message(this, MsgIcon::Critical,
                          QStringLiteral("No se puede reemplazar el archivo seleccionado por favor escoja un nuevo "
                                         "nombre para su archivo de exportación"),
                          MsgButtons::Ok, QStringLiteral("Selección de archivo"));
        ruta = elegirArchivoAc8();
    }
    // A cancel at either dialog resets the bars and labels and writes nothing.
    if (ruta.isEmpty()) {
        cierreAc8();
        return;
    }
    acervo::ResultadoAc8 r;
    {
        GuardiaVentana guardia(this);
        r = acervo::escribirAc8(ruta, nBib, interfaz());
        // Inside the guard, so the bars and labels are cleared before the window unlocks.
        cierreAc8();
    }
    // A result with no title has nothing to show.
    if (!r.titulo.isEmpty()) {
        mostrarFallo(this, r.mensaje, r.titulo);
    }
    // The error log frame appears only when the result has detail lines for it.
    if (r.conDetalles()) {
        frameLOG->show();
    }
}

} // namespace v7
