/*
 * Runs a modal dialog that administers database accounts. It lists the accounts and shows the
 * selected one's login, password, full name, group, library, expiry and six module flags, and it
 * lets the administrator create, change or remove an account. Coming up starts in showEvent, which
 * queues Form_Activate. Form_Activate sets up groups, then reads accounts, groups and libraries
 * into rsUsuarios, rsGrupos and rsBibliotecas and fills the list and combo boxes. The three radio
 * options choose the mode, and Accept validates the form before passing to aceptarCrear,
 * aceptarModificar or aceptarEliminar, each of which ends in finAceptar. The flags m_activando,
 * m_detener, m_cerrarPendiente and m_permisosEnProceso let a close that is asked for during
 * activation wait until activation has finished.
 */
#include "accounts/FrmUsuarios.h"

#include "accounts/cuentas.h"
#include "accounts/grupos.h"
#include "core/controles_ui.h"
#include "core/errores.h"
#include "core/fallos_ui.h"
#include "core/listas_ui.h"
#include "core/session.h"
#include "core/sql.h"
#include "core/tema_ui.h"
#include "platform/construir_ui.h"
#include "platform/dialogs_ui.h"
#include "platform/espera_ui.h"
#include "platform/events.h"
#include "platform/guardia_ui.h"
#include "platform/widgets_ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QStyle>
#include <QTreeWidget>

namespace v7 {

using err::kCrLf;

namespace {

// Compared without regard to case with an account's Vigencia column text in
// OptModificarUsuario_Click, to decide that the account never expires.
const QString kIndefinida = QStringLiteral("Indefinida");

// Column 0 holds the login. The id column is hidden in Form_Load, and it is the key that
// mostrarRegistro filters the recordset on and that LlenarListaUsuarios uses to restore the
// selection after a refill.
constexpr int kColumnaVigencia = 1;
constexpr int kColumnaId = 2;

// Marks the library entry of an account whose library the catalogue lacks.
constexpr int kRolBibliotecaAjena = Qt::UserRole + 1;

} // namespace

// The callback opens the catalogue editor from BtnBibliotecas_Click and may be empty. construir
// must run before Form_Load, because Form_Load styles and configures the widgets that construir
// creates.
FrmUsuarios::FrmUsuarios(std::function<void(QWidget*)> mostrarCatalogos, QWidget* parent)
    : QDialog(parent), m_mostrarCatalogos(std::move(mostrarCatalogos)) {
    setObjectName(QStringLiteral("FrmUsuarios"));
    setWindowTitle(QStringLiteral("Administración de Usuarios"));
    setModal(true);
    construir();
    Form_Load();
}

FrmUsuarios::~FrmUsuarios() = default;

void FrmUsuarios::construir() {
    using namespace ui;
    setFixedSize(px(10200), px(8500));

    ImgCabecera = crearImagenCabecera(this);

    PanelCentral = panel(this, QStringLiteral("PanelCentral"), twips(360, 700, 9480, 7500));

    // Actions: the three modes, each an option with its caption beside it.
    PanelSec1 = panel(PanelCentral, QStringLiteral("PanelSec1"), twips(120, 120, 3000, 1800));
    // The caption gets the dialog's event filter, so a left click on it enters the mode. This is
    // handled in eventFilter, because these captions are not tied to their options the way the
    // module captions are tied by enlazarEtiqueta.
    auto opcion = [this](const QString& optName, const QString& etName, const QString& caption, int top,
                         QRadioButton*& opt, QLabel*& et) {
        opt = control<QRadioButton>(PanelSec1, optName, twips(240, top, 300, 300));
        opt->setAccessibleName(caption);
        et = etiqueta(PanelSec1, etName, caption, 580, top, 2200);
        et->installEventFilter(this);
    };
    opcion(QStringLiteral("OptCrearUsuario"), QStringLiteral("EtCrearUsuario"), QStringLiteral("Crear Usuario"), 520,
           OptCrearUsuario, EtCrearUsuario);
    opcion(QStringLiteral("OptModificarUsuario"), QStringLiteral("EtModificarUsuario"),
           QStringLiteral("Modificar Usuario"), 920, OptModificarUsuario, EtModificarUsuario);
    opcion(QStringLiteral("OptEliminarUsuario"), QStringLiteral("EtEliminarUsuario"),
           QStringLiteral("Eliminar Usuario"), 1320, OptEliminarUsuario, EtEliminarUsuario);
    // toggled also fires with false when exclusivity unchecks this option. Only the switch to on
    // runs the mode's entry handler.
    connect(OptCrearUsuario, &QRadioButton::toggled, this, [this](bool on) {
        if (on) {
            OptCrearUsuario_Click();
        }
    });
    connect(OptModificarUsuario, &QRadioButton::toggled, this, [this](bool on) {
        // The account being changed is the one the list shows selected: while the form holds it, the list
        // and its navigation buttons cannot select another.
        ponerListaLibre(!on);
        if (on) {
            OptModificarUsuario_Click();
        }
    });
    connect(OptEliminarUsuario, &QRadioButton::toggled, this, [this](bool on) {
        if (on) {
            OptEliminarUsuario_Click();
        }
    });

    // The accounts.
    QLabel* etUsuarios =
        etiqueta(PanelCentral, QStringLiteral("EtUsuarios"), QStringLiteral("Usuarios:"), 120, 2040, 900);
    // Holds the row count, which LlenarListaUsuarios rewrites after every refill.
    EtNoUsuarios = etiqueta(PanelCentral, QStringLiteral("EtNoUsuarios"), QStringLiteral("0"), 1020, 2040, 900);
    // A single selection with three columns. Clicking a header sorts the list through
    // OrdenarListView, and the event filter catches the arrow keys, because keyboard moves do not
    // emit itemClicked.
    ListUsuarios = control<QTreeWidget>(PanelCentral, QStringLiteral("ListUsuarios"), twips(120, 2360, 3000, 4260));
    ListUsuarios->setRootIsDecorated(false);
    ListUsuarios->setUniformRowHeights(true);
    ListUsuarios->setAllColumnsShowFocus(true);
    ListUsuarios->setSelectionMode(QAbstractItemView::SingleSelection);
    ListUsuarios->setColumnCount(3);
    ListUsuarios->header()->setSectionsClickable(true);
    ListUsuarios->header()->setStretchLastSection(false);
    ListUsuarios->installEventFilter(this);
    // Each caption names its list or box for a screen reader.
    rotular(etUsuarios, ListUsuarios);
    connect(ListUsuarios, &QTreeWidget::itemClicked, this, [this] { ListUsuarios_Click(); });
    connect(ListUsuarios->header(), &QHeaderView::sectionClicked, this,
            [this](int columna) { OrdenarListView(ListUsuarios, columna); });

    // Picture buttons: their name and tip say what the picture shows.
    auto navegacion = [this](const QString& name, const QString& nombre, QStyle::StandardPixmap icono, int left) {
        MyButton* b = boton(PanelCentral, name, QString(), left, 6720, 720);
        b->setIcon(style()->standardIcon(icono));
        b->setAccessibleName(nombre);
        b->setToolTip(nombre);
        return b;
    };
    BtnPrimero = navegacion(QStringLiteral("BtnPrimero"), QStringLiteral("Primero"), QStyle::SP_MediaSkipBackward, 120);
    BtnAnterior =
        navegacion(QStringLiteral("BtnAnterior"), QStringLiteral("Anterior"), QStyle::SP_MediaSeekBackward, 880);
    BtnSiguiente =
        navegacion(QStringLiteral("BtnSiguiente"), QStringLiteral("Siguiente"), QStyle::SP_MediaSeekForward, 1640);
    BtnFinal = navegacion(QStringLiteral("BtnFinal"), QStringLiteral("Último"), QStyle::SP_MediaSkipForward, 2400);
    // Each button passes a row index to seleccionarFila, which clamps it to the list's range.
    connect(BtnPrimero, &QPushButton::clicked, this, [this] { BtnPrimero_Click(); });
    connect(BtnAnterior, &QPushButton::clicked, this, [this] { BtnAnterior_Click(); });
    connect(BtnSiguiente, &QPushButton::clicked, this, [this] { BtnSiguiente_Click(); });
    connect(BtnFinal, &QPushButton::clicked, this, [this] { BtnFinal_Click(); });

    // The account's general data.
    PanelSec2 = panel(PanelCentral, QStringLiteral("PanelSec2"), twips(3240, 120, 6120, 3560));
    // The captions are wide enough for their whole text, colon included.
    constexpr int kEtiqueta = 240, kCampo = 2280, kAncho = 3600;
    // Each caption starts at kEtiqueta and ends 40 short of the field. For example, 2280 - 240 -
    // 40 gives a width of 2000. It is moved down 30 so its text lines up with the box beside it.
    auto fila = [this](const QString& name, const QString& caption, int top) {
        return etiqueta(PanelSec2, name, caption, kEtiqueta, top + 30, kCampo - kEtiqueta - 40);
    };
    QLabel* etLogin = fila(QStringLiteral("EtLogin"), QStringLiteral("Nombre de Usuario:"), 500);
    TxtLogin = caja(PanelSec2, QStringLiteral("TxtLogin"), kCampo, 500, kAncho);
    rotular(etLogin, TxtLogin);
    QLabel* etContrasena = fila(QStringLiteral("EtContrasena"), QStringLiteral("Contraseña:"), 900);
    TxtContrasena = caja(PanelSec2, QStringLiteral("TxtContraseña"), kCampo, 900, kAncho);
    rotular(etContrasena, TxtContrasena);
    QLabel* etConfirmar = fila(QStringLiteral("EtConfirmar"), QStringLiteral("Confirmar:"), 1300);
    TxtConfirmar = caja(PanelSec2, QStringLiteral("TxtConfirmar"), kCampo, 1300, kAncho);
    rotular(etConfirmar, TxtConfirmar);
    QLabel* etNombre = fila(QStringLiteral("EtNombre"), QStringLiteral("Nombre Completo:"), 1700);
    TxtNombre = caja(PanelSec2, QStringLiteral("TxtNombre"), kCampo, 1700, kAncho);
    rotular(etNombre, TxtNombre);
    QLabel* etGrupo = fila(QStringLiteral("EtGrupo"), QStringLiteral("Grupo:"), 2100);
    CmbGrupo = control<QComboBox>(PanelSec2, QStringLiteral("CmbGrupo"), twips(kCampo, 2100, kAncho, 330));
    rotular(etGrupo, CmbGrupo);
    QLabel* etBiblioteca = fila(QStringLiteral("EtBiblioteca"), QStringLiteral("Biblioteca:"), 2500);
    // Made 480 narrower than the other fields to leave room for BtnBibliotecas. The combo ends at
    // 2280 + 3120 = 5400, and the button runs from 5460 to 5880, which is the right edge of the
    // other fields.
    CmbBibliotecas =
        control<QComboBox>(PanelSec2, QStringLiteral("CmbBibliotecas"), twips(kCampo, 2500, kAncho - 480, 330));
    rotular(etBiblioteca, CmbBibliotecas);
    BtnBibliotecas =
        boton(PanelSec2, QStringLiteral("BtnBibliotecas"), QString(), kCampo + kAncho - 420, 2480, 420, 370);
    BtnBibliotecas->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    BtnBibliotecas->setAccessibleName(QStringLiteral("Bibliotecas"));
    BtnBibliotecas->setToolTip(QStringLiteral("Bibliotecas"));
    QLabel* etVigencia = fila(QStringLiteral("EtVigencia"), QStringLiteral("Vigencia:"), 2900);
    DtpVigencia = control<QDateEdit>(PanelSec2, QStringLiteral("DtpVigencia"), twips(kCampo, 2900, 1900, 330));
    rotular(etVigencia, DtpVigencia);
    DtpVigencia->setCalendarPopup(true);
    // A fixed form, whatever the system's locale.
    DtpVigencia->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    // Placed at 2280 + 2020 = 4300, just past the date box, which ends at 2280 + 1900 = 4180.
    ChkIndefinido =
        control<QCheckBox>(PanelSec2, QStringLiteral("ChkIndefinido"), twips(kCampo + 2020, 2930, 300, 300));
    ChkIndefinido->setAccessibleName(QStringLiteral("Indefinido"));
    EtIndefinido =
        etiqueta(PanelSec2, QStringLiteral("EtIndefinido"), QStringLiteral("Indefinido"), kCampo + 2340, 2930, 1400);
    enlazarEtiqueta(EtIndefinido, ChkIndefinido);
    // toggled fires for changes the code makes as well as for clicks, so the date picker's enabled
    // state follows every setChecked on this box.
    connect(ChkIndefinido, &QCheckBox::toggled, this, [this] { ChkIndefinido_Click(); });

    // Limits typed logins to letters, digits and underscore, and the empty text is accepted.
    // setText from a record is not checked by the validator, so a login made elsewhere is shown as
    // it is, and validarFormulario checks the name again.
    TxtLogin->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z0-9_]*")), TxtLogin));
    TxtContrasena->setEchoMode(QLineEdit::Password);
    TxtConfirmar->setEchoMode(QLineEdit::Password);
    // In these boxes the filter selects the text on focus, turns Enter in the login and password
    // boxes into a move to the next field, and refuses braces in the two password boxes.
    for (QLineEdit* t : {TxtLogin, TxtContrasena, TxtConfirmar, TxtNombre}) {
        t->installEventFilter(this);
    }
    // activated is emitted only for a choice made by the user, so it passes true. The code's own
    // setCurrentIndex calls reach CmbGrupo_Click with false.
    connect(CmbGrupo, &QComboBox::activated, this, [this] { CmbGrupo_Click(true); });
    connect(BtnBibliotecas, &QPushButton::clicked, this, [this] { BtnBibliotecas_Click(); });

    // The modules, two columns of three.
    PanelSec3 = panel(PanelCentral, QStringLiteral("PanelSec3"), twips(3240, 3800, 6120, 1800));
    // A caption in the first column is 2250 wide. A second-column caption is cut to end at 6100:
    // with left = 2850 it gets 6100 - 2850 - 320 = 2930.
    auto modulo = [this](const QString& chkName, const QString& etName, const QString& caption, int left, int top,
                         QCheckBox*& chk, QLabel*& et) {
        chk = control<QCheckBox>(PanelSec3, chkName, twips(left, top, 300, 300));
        chk->setAccessibleName(caption);
        // The second column reaches the panel's edge.
        et = etiqueta(PanelSec3, etName, caption, left + 320, top, left < 2000 ? 2250 : 6100 - left - 320);
        enlazarEtiqueta(et, chk);
    };
    modulo(QStringLiteral("ChkAdqui"), QStringLiteral("EtAdqui"), QStringLiteral("Adquisiciones (Compras)"), 240, 520,
           ChkAdqui, EtAdqui);
    modulo(QStringLiteral("ChkPrestamo"), QStringLiteral("EtPrestamo"), QStringLiteral("Préstamo (Circulación)"), 240,
           920, ChkPrestamo, EtPrestamo);
    modulo(QStringLiteral("ChkConsulta"), QStringLiteral("EtConsulta"), QStringLiteral("Consultas"), 240, 1320,
           ChkConsulta, EtConsulta);
    modulo(QStringLiteral("ChkInventario"), QStringLiteral("EtInventario"), QStringLiteral("Inventario"), 2850, 520,
           ChkInventario, EtInventario);
    modulo(QStringLiteral("ChkAnalisis"), QStringLiteral("EtAnalisis"),
           QStringLiteral("Análisis (Procesamiento de inf.)"), 2850, 920, ChkAnalisis, EtAnalisis);
    modulo(QStringLiteral("ChkServicios"), QStringLiteral("EtServicios"), QStringLiteral("Servicios Bibliotecarios"),
           2850, 1320, ChkServicios, EtServicios);

    // Accept dispatches on whichever mode option is checked, Cancel leaves the mode, and Exit
    // closes the dialog through reject.
    BtnUsuariosAceptar =
        boton(PanelCentral, QStringLiteral("BtnUsuariosAceptar"), QStringLiteral("&Aceptar"), 3240, 5880, 1800);
    BtnCancelar = boton(PanelCentral, QStringLiteral("BtnCancelar"), QStringLiteral("&Cancelar"), 5400, 5880, 1800);
    BtnSalir = boton(PanelCentral, QStringLiteral("BtnSalir"), QStringLiteral("&Salir"), 7560, 5880, 1800);
    connect(BtnUsuariosAceptar, &QPushButton::clicked, this, [this] { BtnUsuariosAceptar_Click(); });
    connect(BtnCancelar, &QPushButton::clicked, this, [this] { BtnCancelar_Click(); });
    connect(BtnSalir, &QPushButton::clicked, this, [this] { BtnSalir_Click(); });

    // Tab (and Enter in the login and password boxes) moves down the form in this order.
    setTabOrder(TxtLogin, TxtContrasena);
    setTabOrder(TxtContrasena, TxtConfirmar);
    setTabOrder(TxtConfirmar, TxtNombre);
    setTabOrder(TxtNombre, CmbGrupo);
    setTabOrder(CmbGrupo, CmbBibliotecas);
    setTabOrder(CmbBibliotecas, BtnBibliotecas);
    setTabOrder(BtnBibliotecas, DtpVigencia);
    setTabOrder(DtpVigencia, ChkIndefinido);
    setTabOrder(ChkIndefinido, ChkAdqui);
    setTabOrder(ChkAdqui, ChkPrestamo);
    setTabOrder(ChkPrestamo, ChkConsulta);
    setTabOrder(ChkConsulta, ChkInventario);
    setTabOrder(ChkInventario, ChkAnalisis);
    setTabOrder(ChkAnalisis, ChkServicios);
    setTabOrder(ChkServicios, BtnUsuariosAceptar);
    setTabOrder(BtnUsuariosAceptar, BtnCancelar);
    setTabOrder(BtnCancelar, BtnSalir);
}

void FrmUsuarios::Form_Load() {
    AplicarEstiloPanel(PanelCentral);
    AplicarEstiloPanelEncabezado(PanelSec1, QStringLiteral("Acciones"), false, false);
    AplicarEstiloPanelEncabezado(PanelSec2, QStringLiteral("Datos generales del usuario"), false, false);
    AplicarEstiloPanelEncabezado(PanelSec3, QStringLiteral("Módulos"), false, false);
    AplicarEstiloBotones(this);
    ajustarImagenCabecera(ImgCabecera, this);
    aplicarColorFondo(this);
    // The three labels match the columns that LlenarListaUsuarios fills: login, validity text and
    // id.
    ListUsuarios->setHeaderLabels({QStringLiteral("Usuarios"), QStringLiteral("Vigencia"), QStringLiteral("id")});
    ListUsuarios->setColumnWidth(0, ui::px(1390));
    ListUsuarios->setColumnWidth(kColumnaVigencia, ui::px(1300));
    ListUsuarios->setColumnHidden(kColumnaId, true);
    // The window opens in the view state.
    DeshabilitarControlesUsuario();
}

// The override only adds the deferred activation. Restores from the task bar are spontaneous shows
// and do not reload anything.
void FrmUsuarios::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Every showing (not a restore from the task bar) comes up once the window is on screen, so the
    // bootstrap's boxes have a window to stand on. Qt's activation event also follows every message
    // box, so it is not used.
    if (!event->spontaneous()) {
        // Busy from now on, so nothing takes the window for ready before it has come up.
        if (!m_apertura) {
            // m_apertura holds the busy marker until the queued call has run Form_Activate and
            // reset it. The null check keeps a second show, before that call runs, from replacing
            // the marker.
            m_apertura = std::make_unique<events::OperacionLarga>();
        }
        // The queued call runs after showEvent has returned and the window is on screen.
        QMetaObject::invokeMethod(
            this,
            [this] {
                Form_Activate();
                m_apertura.reset();
            },
            Qt::QueuedConnection);
    }
}

// Every error goes to a critical message box parented to the dialog, so the box blocks input to
// this window while it is open.
void FrmUsuarios::error(const QString& texto) {
    dialogs().message(this, MsgIcon::Critical, texto);
}

// ---------------------------------------------------------------- coming up

void FrmUsuarios::Form_Activate() {
    // A call that arrives while another run is still working, or on a hidden window, returns at
    // once. m_activando also blocks the list, the library button and Accept.
    if (m_activando || !isVisible()) {
        return;
    }
    m_activando = true;
    // Clears any earlier stop request, so that only a close asked for during this run can cut it
    // short.
    m_detener = false;
    const bool enEdicion = OptCrearUsuario->isChecked() || OptModificarUsuario->isChecked();
    // The picker's default: this day of the month, in December. Not over what a form being edited
    // holds (coming back from the libraries editor).
    if (!enEdicion) {
        const QDate hoy = QDate::currentDate();
        // December has 31 days, so any day of the current month gives a valid date. For example,
        // the 31st of any month becomes 31 December of the same year.
        DtpVigencia->setDate(QDate(hoy.year(), 12, hoy.day()));
    }
    // The mode options and their captions are disabled for the whole run, so no mode can start
    // while the lists are being rebuilt.
    QWidget* modos[] = {OptCrearUsuario,    EtCrearUsuario,     OptModificarUsuario,
                        EtModificarUsuario, OptEliminarUsuario, EtEliminarUsuario};
    for (QWidget* w : modos) {
        w->setEnabled(false);
    }
    ListUsuarios->setEnabled(false);
    // On a thread of its own, so the window repaints and answers meanwhile (a close is refused while
    // groups are being set up); its boxes follow in their order once it is done.
    QStringList avisos;
    // InicializarGrupos gets three callbacks. The first collects warnings, the second raises
    // m_permisosEnProceso (which makes reject refuse to close) and the third reports whether
    // m_detener has been set by a close request.
    conPlazos(kPlazosInteractivos, [&] {
        InicializarGrupos({[&avisos](const QString& m) { avisos << m; }, [this] { m_permisosEnProceso = true; },
                           [this] { return m_detener.load(); }});
    });
    // If a close was asked for during the run, the collected warnings are dropped and the lists
    // are not reloaded.
    if (!m_detener) {
        for (const QString& aviso : avisos) {
            error(aviso);
        }
    }
    if (!m_detener) {
        // m_veCuentas comes from the session's account type. When it is false, LlenarListaUsuarios
        // reads no accounts and the list stays empty.
        rsUsuarios.reset();
        m_tipoCuentas = sesion().TipoUsuario;
        m_veCuentas = claseVeCuentas(m_tipoCuentas);
        LlenarListaUsuarios();
        LlenarGrupos(QStringLiteral("Combo"));
        LlenarBibliotecas();
        // Shows the record of the row that LlenarListaUsuarios selected, unless a mode that is
        // being edited holds the form.
        if (ListUsuarios->topLevelItemCount() > 0) {
            ListUsuarios_Click();
        }
    }
    for (QWidget* w : modos) {
        w->setEnabled(true);
    }
    // If the form is in modify mode, the list stays locked on the account being changed.
    ListUsuarios->setEnabled(!OptModificarUsuario->isChecked());
    m_permisosEnProceso = false;
    m_activando = false;
    ++m_activaciones;
    // A close asked for during the run is finished here. Form_Unload releases the recordsets, and
    // QDialog::reject is called directly so the checks in the override do not refuse it.
    if (m_cerrarPendiente) {
        m_cerrarPendiente = false;
        Form_Unload();
        QDialog::reject();
    }
}

// The current row's id is remembered before clearing, so the same account stays selected after a
// refill. Without a match, the top row is selected, after sorting.
void FrmUsuarios::LlenarListaUsuarios() {
    CursorEspera cursor;
    cursor.poner(true);
    const QString idPrevio =
        ListUsuarios->currentItem() != nullptr ? ListUsuarios->currentItem()->text(kColumnaId) : QString();
    ListUsuarios->clear();
    rsUsuarios.reset();
    if (m_veCuentas) {
        // On failure the error is reported, but whatever recordset came back is still kept. A null
        // recordset leaves the list empty.
        auto cuentas = conPlazos(kPlazosInteractivos, [&] { return leerCuentas(m_tipoCuentas); });
        if (!cuentas.ok()) {
            error(
                err::textoParaUsuario(QStringLiteral("No se logró consultar las cuentas de usuario."), cuentas.error));
        }
        rsUsuarios = std::move(cuentas.rs);
    }
    QTreeWidgetItem* elegido = nullptr;
    // The loop tests rsUsuarios for null because a failed or skipped read leaves no recordset.
    for (int n = 1; rsUsuarios && !rsUsuarios->eof(); rsUsuarios->moveNext(), ++n) {
        auto* item = new QTreeWidgetItem(ListUsuarios);
        item->setText(0, rsUsuarios->text(QStringLiteral("usename")));
        item->setText(kColumnaVigencia, textoVigencia(rsUsuarios->value(QStringLiteral("valuntil"))));
        item->setText(kColumnaId, rsUsuarios->text(QStringLiteral("idanalista")));
        // Only the first row whose id matches is taken.
        if (elegido == nullptr && !idPrevio.isEmpty() && item->text(kColumnaId) == idPrevio) {
            elegido = item;
        }
    }
    if (rsUsuarios) {
        // Rewinds to the first record so that later filtering in mostrarRegistro starts from the
        // whole set.
        rsUsuarios->moveFirst();
    }
    // A sorted list sorts itself again by its key and order.
    if (ListUsuarios->header()->isSortIndicatorShown()) {
        ListUsuarios->sortItems(ListUsuarios->header()->sortIndicatorSection(),
                                ListUsuarios->header()->sortIndicatorOrder());
    }
    // With no previous id, or with no match for it, the top row of the sorted list is selected.
    if (elegido == nullptr && ListUsuarios->topLevelItemCount() > 0) {
        elegido = ListUsuarios->topLevelItem(0);
    }
    if (elegido != nullptr) {
        ListUsuarios->setCurrentItem(elegido);
    }
    EtNoUsuarios->setText(QString::number(ListUsuarios->topLevelItemCount()));
}

// The groups are always read again into rsGrupos. Only the "Combo" call rebuilds the combo box;
// any other tipo just refreshes the recordset.
void FrmUsuarios::LlenarGrupos(const QString& tipo) {
    CursorEspera cursor;
    cursor.poner(true);
    auto grupos = conPlazos(kPlazosInteractivos, [] { return leerGrupos(); });
    rsGrupos = std::move(grupos.rs);
    if (!rsGrupos) {
        error(err::textoParaUsuario(QStringLiteral("No se logró consultar los grupos de usuarios."), grupos.error));
    }
    if (tipo != QLatin1String("Combo")) {
        return;
    }
    // A refill keeps the group chosen in a form being edited.
    const QVariant previo = CmbGrupo->currentData();
    CmbGrupo->clear();
    // Only a session whose type is "superusuario", in any case, is offered the superuser group.
    // The item data 1 to 4 are the group codes that NombreGrupo maps back and that leerFormulario
    // stores as d.grupo.
    const bool superusuario = sesion().TipoUsuario.toLower() == QLatin1String("superusuario");
    // Rows with any other group name are skipped. The combo's order follows the recordset's order.
    for (; rsGrupos && !rsGrupos->eof(); rsGrupos->moveNext()) {
        const QString g = rsGrupos->text(0);
        if (g == QLatin1String("v7_super") && superusuario) {
            CmbGrupo->addItem(QStringLiteral("Superusuario"), 1);
        } else if (g == QLatin1String("v7_admin")) {
            CmbGrupo->addItem(QStringLiteral("Administrador"), 2);
        } else if (g == QLatin1String("v7_usuario1")) {
            CmbGrupo->addItem(QStringLiteral("Usuario-Nivel1"), 3);
        } else if (g == QLatin1String("v7_usuario2")) {
            CmbGrupo->addItem(QStringLiteral("Usuario-Nivel2"), 4);
        }
    }
    // If the previous code is still offered, it is selected again. Otherwise the first entry is
    // selected and CmbGrupo_Click(false) runs, so a create form gets that group's module defaults
    // without being forced to no expiry.
    if (CmbGrupo->count() > 0) {
        const int i = previo.isValid() ? CmbGrupo->findData(previo) : -1;
        if (i >= 0) {
            CmbGrupo->setCurrentIndex(i);
        } else {
            CmbGrupo->setCurrentIndex(0);
            CmbGrupo_Click(false);
        }
    }
}

// On an empty or failed read there is a single placeholder with id 0. Otherwise there is one entry
// per row and "[Sin definir]" with id 0 last. The previous id is chosen again through
// elegirBiblioteca.
void FrmUsuarios::LlenarBibliotecas() {
    auto bibliotecas = conPlazos(kPlazosInteractivos, [] { return leerBibliotecas(); });
    rsBibliotecas = std::move(bibliotecas.rs);
    if (!rsBibliotecas) {
        error(err::textoParaUsuario(QStringLiteral("No se logró consultar las bibliotecas."), bibliotecas.error));
    }
    const QVariant previo = CmbBibliotecas->currentData();
    CmbBibliotecas->clear();
    if (!rsBibliotecas || rsBibliotecas->eof()) {
        CmbBibliotecas->addItem(QStringLiteral("No existen registros..."), qint64(0));
    } else {
        for (; !rsBibliotecas->eof(); rsBibliotecas->moveNext()) {
            // A non-numeric idbiblioteca text becomes 0, the same id as the no-library entry.
            CmbBibliotecas->addItem(rsBibliotecas->text(QStringLiteral("nombre")),
                                    rsBibliotecas->text(QStringLiteral("idbiblioteca")).toLongLong());
        }
        // The column's default: an account of no library.
        CmbBibliotecas->addItem(QStringLiteral("[Sin definir]"), qint64(0));
    }
    // A form being edited keeps its library, also one the catalogue no longer lists.
    if (previo.isValid()) {
        // findData returns the first match. A previous id of 0 therefore selects the first entry
        // holding 0, and on a first fill currentData is invalid, so the first entry is selected.
        elegirBiblioteca(previo.toLongLong());
    } else {
        CmbBibliotecas->setCurrentIndex(0);
    }
}

// Goes from the end so that removing an item does not shift the indices of the items still to be
// checked.
void FrmUsuarios::quitarBibliotecaAjena() {
    for (int i = CmbBibliotecas->count() - 1; i >= 0; --i) {
        if (CmbBibliotecas->itemData(i, kRolBibliotecaAjena).toBool()) {
            CmbBibliotecas->removeItem(i);
        }
    }
}

// Removing earlier foreign entries first keeps at most one of them in the combo, appended last.
// With no id, the last remaining entry is chosen: "[Sin definir]" when the catalogue has rows, or
// the placeholder when it does not.
void FrmUsuarios::elegirBiblioteca(const std::optional<qint64>& id) {
    quitarBibliotecaAjena();
    if (!id) {
        CmbBibliotecas->setCurrentIndex(CmbBibliotecas->count() - 1);
        return;
    }
    int i = CmbBibliotecas->findData(*id);
    // An id missing from the catalogue, for example 42, is added as "Biblioteca 42 (no está en el
    // catálogo)" with data 42 and the foreign flag set, so leerFormulario writes 42 back.
    if (i < 0) {
        // Never another library in its place: a change of the account would write that one.
        CmbBibliotecas->addItem(QStringLiteral("Biblioteca %1 (no está en el catálogo)").arg(*id), *id);
        i = CmbBibliotecas->count() - 1;
        CmbBibliotecas->setItemData(i, true, kRolBibliotecaAjena);
    }
    CmbBibliotecas->setCurrentIndex(i);
}

// ---------------------------------------------------------------- the record and the modes

void FrmUsuarios::ListUsuarios_Click() {
    // While creating or modifying, clicks on the list do not overwrite the form being edited.
    if (OptCrearUsuario->isChecked() || OptModificarUsuario->isChecked()) {
        return;
    }
    mostrarRegistro();
}

// Filters rsUsuarios to the current row's id, copies the fields into the form and clears the
// filter again. With no row selected, the top row is chosen first.
void FrmUsuarios::mostrarRegistro() {
    if (ListUsuarios->topLevelItemCount() == 0 || !rsUsuarios) {
        return;
    }
    QTreeWidgetItem* item = ListUsuarios->currentItem();
    if (item == nullptr) {
        item = ListUsuarios->topLevelItem(0);
        ListUsuarios->setCurrentItem(item);
    }
    rsUsuarios->setFilter(QStringLiteral("idanalista"), item->text(kColumnaId));
    if (rsUsuarios->eof()) {
        // The list and the accounts disagree: show nothing rather than another account's data.
        rsUsuarios->clearFilter();
        for (QLineEdit* t : {TxtLogin, TxtContrasena, TxtConfirmar, TxtNombre}) {
            t->clear();
        }
        ponerModulos(ModulosAnalista{});
        return;
    }
    TxtLogin->setText(rsUsuarios->text(QStringLiteral("usename")));
    // Both password boxes get the stored passwd value. OptModificarUsuario_Click saves it as
    // ClaveAnterior, so that validation and the change can tell a newly typed password from the
    // stored one.
    TxtContrasena->setText(rsUsuarios->text(QStringLiteral("passwd")));
    TxtConfirmar->setText(rsUsuarios->text(QStringLiteral("passwd")));
    TxtNombre->setText(rsUsuarios->text(QStringLiteral("nombre")));
    ponerModulos(LeerModulos(rsUsuarios->text(QStringLiteral("clave"))));
    const auto valuntil = rsUsuarios->value(QStringLiteral("valuntil"));
    // When fechaVigencia yields no date, the picker keeps whatever date it had before.
    if (const auto fecha = fechaVigencia(valuntil)) {
        DtpVigencia->setDate(fecha->date());
    }
    // The group combo is empty if an earlier read failed, so it is filled again under a window
    // guard. During activation this is skipped, because Form_Activate fills the groups itself.
    if (CmbGrupo->count() == 0 && !m_activando) {
        GuardiaVentana guardia(this);
        LlenarGrupos(QStringLiteral("Combo"));
    }
    const QString grupo = rsUsuarios->text(QStringLiteral("groname"));
    int g = -1;
    // Each entry's code is mapped through NombreGrupo and compared with groname. With no match, g
    // stays -1, the combo shows no selection and validarFormulario rejects the form.
    for (int i = 0; i < CmbGrupo->count(); ++i) {
        if (NombreGrupo(CmbGrupo->itemData(i).toInt()) == grupo) {
            g = i;
            break;
        }
    }
    CmbGrupo->setCurrentIndex(g);
    // A library the catalogue lacks is shown as such (and kept by a change); none, the last entry.
    const auto biblioteca = rsUsuarios->value(QStringLiteral("idbiblioteca"));
    bool numero = false;
    // An absent or non-numeric idbiblioteca gives nullopt, which selects the last entry. A number
    // selects its library, or a foreign entry when the catalogue lacks it.
    const qint64 id = biblioteca ? biblioteca->toLongLong(&numero) : 0;
    elegirBiblioteca(numero ? std::optional<qint64>(id) : std::nullopt);
    // The account's own validity, so that a change that does not touch it keeps it.
    ChkIndefinido->setChecked(vigenciaIndefinida(valuntil));
    // The filter is cleared so later filters and refills see every account.
    rsUsuarios->clearFilter();
}

void FrmUsuarios::ponerModulos(const ModulosAnalista& m) {
    QCheckBox* cajas[] = {ChkAdqui, ChkPrestamo, ChkConsulta, ChkInventario, ChkAnalisis, ChkServicios};
    // The order of the boxes must match the order in which modulos() returns the flags, because
    // LeerModulos results and saved accounts share that index order.
    for (int i = 0; i < kModulosAnalista; ++i) {
        cajas[i]->setChecked(m[i]);
    }
}

// validarFormulario compares this result with a default-constructed ModulosAnalista to detect that
// no module is checked.
ModulosAnalista FrmUsuarios::modulos() const {
    return {ChkAdqui->isChecked(),      ChkPrestamo->isChecked(), ChkConsulta->isChecked(),
            ChkInventario->isChecked(), ChkAnalisis->isChecked(), ChkServicios->isChecked()};
}

// Create mode starts from an empty form with the first group selected, so CmbGrupo_Click sets the
// module defaults for that group.
void FrmUsuarios::OptCrearUsuario_Click() {
    HabilitarControlesUsuario();
    // A new account is not given a library the catalogue lacks.
    if (CmbBibliotecas->currentData(kRolBibliotecaAjena).toBool()) {
        quitarBibliotecaAjena();
        CmbBibliotecas->setCurrentIndex(CmbBibliotecas->count() - 1);
    }
    for (QLineEdit* t : {TxtNombre, TxtLogin, TxtContrasena, TxtConfirmar}) {
        t->clear();
    }
    if (CmbGrupo->count() > 0) {
        CmbGrupo->setCurrentIndex(0);
        CmbGrupo_Click(false);
    }
    ponerModulos(ModulosAnalista{});
    BtnUsuariosAceptar->setEnabled(true);
    // The first box of the form, so that Tab goes down it.
    TxtLogin->setFocus();
}

// The selected account is loaded first, and its login, password, group code and id are then saved
// as the "before" values. validarFormulario and aceptarModificar compare the form against them.
void FrmUsuarios::OptModificarUsuario_Click() {
    // The selected account, not what a create form was holding.
    mostrarRegistro();
    QTreeWidgetItem* item = ListUsuarios->currentItem();
    UsuarioAnterior = TxtLogin->text();
    ClaveAnterior = TxtContrasena->text();
    GrupoAnterior = CmbGrupo->currentData().toInt();
    m_idAnterior = item != nullptr ? item->text(kColumnaId) : QString();
    BtnUsuariosAceptar->setEnabled(true);
    HabilitarControlesUsuario();
    // An account listed with the indefinite text gets the box checked, and ChkIndefinido_Click
    // then makes the date picker match the box.
    if (item != nullptr && item->text(kColumnaVigencia).toUpper() == kIndefinida.toUpper()) {
        ChkIndefinido->setChecked(true);
    }
    ChkIndefinido_Click();
}

// Delete mode shows the account read-only. ponerControlesUsuario(false) also disabled Accept and
// Cancel, so they are enabled again here.
void FrmUsuarios::OptEliminarUsuario_Click() {
    DeshabilitarControlesUsuario();
    ListUsuarios_Click();
    BtnUsuariosAceptar->setEnabled(true);
    BtnCancelar->setEnabled(true);
}

// In create mode, the first entry checks all six modules and any other entry clears them: index 0
// gives fill(true), and index 2 gives fill(false).
void FrmUsuarios::CmbGrupo_Click(bool eleccionUsuario) {
    const int posicion = CmbGrupo->currentIndex();
    if (OptCrearUsuario->isChecked()) {
        ModulosAnalista m;
        m.fill(posicion == 0);
        ponerModulos(m);
    }
    // The second group means no expiry, in any mode, when the administrator chooses it; the window's own
    // selections (showing an account) leave the account's expiry as it is.
    if (eleccionUsuario && posicion == 1) {
        ChkIndefinido->setChecked(true);
    }
}

// The picker is enabled only while the box is enabled and unchecked. HabilitarControlesUsuario
// relies on this to keep the picker off for indefinite accounts.
void FrmUsuarios::ChkIndefinido_Click() {
    DtpVigencia->setEnabled(ChkIndefinido->isEnabled() && !ChkIndefinido->isChecked());
}

// The set includes Accept and Cancel, so switching the form off also disables both buttons.
void FrmUsuarios::ponerControlesUsuario(bool habilitados) {
    for (QWidget* w : std::initializer_list<QWidget*>{
             TxtLogin,      TxtContrasena, TxtConfirmar,   CmbGrupo,       DtpVigencia,        ChkIndefinido,
             EtIndefinido,  TxtNombre,     CmbBibliotecas, BtnBibliotecas, BtnUsuariosAceptar, BtnCancelar,
             ChkAdqui,      EtAdqui,       ChkPrestamo,    EtPrestamo,     ChkConsulta,        EtConsulta,
             ChkInventario, EtInventario,  ChkAnalisis,    EtAnalisis,     ChkServicios,       EtServicios}) {
        w->setEnabled(habilitados);
    }
}

void FrmUsuarios::ponerListaLibre(bool libre) {
    for (QWidget* w : std::initializer_list<QWidget*>{ListUsuarios, BtnPrimero, BtnAnterior, BtnSiguiente, BtnFinal}) {
        // During activation the list stays disabled even when it is freed. The four navigation
        // buttons follow libre alone.
        w->setEnabled(libre && !(w == ListUsuarios && m_activando));
    }
}

void FrmUsuarios::HabilitarControlesUsuario() {
    ponerControlesUsuario(true);
    ChkIndefinido_Click();
}

void FrmUsuarios::DeshabilitarControlesUsuario() {
    ponerControlesUsuario(false);
}

void FrmUsuarios::limpiarOpcion(QRadioButton* opcion) {
    // Exclusive options cannot be cleared one by one.
    opcion->setAutoExclusive(false);
    // setChecked(false) emits toggled(false). For the modify option, this frees the list again
    // through ponerListaLibre(true) in construir.
    opcion->setChecked(false);
    opcion->setAutoExclusive(true);
}

// ---------------------------------------------------------------- list and buttons

void FrmUsuarios::seleccionarFila(int indice) {
    // Does nothing on an empty list or during activation.
    const int n = ListUsuarios->topLevelItemCount();
    if (n == 0 || m_activando) {
        return;
    }
    // Clamps the index into range: with 5 rows, -1 becomes 0 and 7 becomes 4. So Previous on the
    // first row and Next on the last row stay where they are.
    ListUsuarios->setCurrentItem(ListUsuarios->topLevelItem(qBound(0, indice, n - 1)));
    ListUsuarios->setFocus();
    ListUsuarios_Click();
}

void FrmUsuarios::BtnPrimero_Click() {
    seleccionarFila(0);
}

void FrmUsuarios::BtnAnterior_Click() {
    // With no current item, the index is -1, so -2 is passed and clamped to the first row.
    seleccionarFila(ListUsuarios->indexOfTopLevelItem(ListUsuarios->currentItem()) - 1);
}

void FrmUsuarios::BtnSiguiente_Click() {
    const int actual = ListUsuarios->indexOfTopLevelItem(ListUsuarios->currentItem());
    // With no current item, Next goes to the first row instead of the second.
    seleccionarFila(actual < 0 ? 0 : actual + 1);
}

void FrmUsuarios::BtnFinal_Click() {
    seleccionarFila(ListUsuarios->topLevelItemCount() - 1);
}

// Leaves whichever mode is checked, disables the form, clears the indefinite box and shows the
// selected account again, so the form once more matches a record.
void FrmUsuarios::BtnCancelar_Click() {
    for (QRadioButton* o : {OptCrearUsuario, OptModificarUsuario, OptEliminarUsuario}) {
        if (o->isChecked()) {
            limpiarOpcion(o);
            DeshabilitarControlesUsuario();
        }
    }
    if (ChkIndefinido->isChecked()) {
        ChkIndefinido->setChecked(false);
    }
    if (ListUsuarios->topLevelItemCount() > 0) {
        ListUsuarios_Click();
    }
}

void FrmUsuarios::BtnSalir_Click() {
    // QDialog's close handling calls reject(), so Exit goes through the same checks as Escape and
    // the window's close button.
    close();
}

void FrmUsuarios::BtnBibliotecas_Click() {
    // The callback may be empty, and it is not opened during activation or while a guard holds the
    // window.
    if (m_activando || !m_mostrarCatalogos || GuardiaVentana::bloqueada(this)) {
        return;
    }
    m_mostrarCatalogos(this);
    // A library added there is offered at once.
    Form_Activate();
}

// Escape, the close button and Exit all end here. A locked window refuses, a group set-up in
// progress warns and refuses, and an activation still running is asked to stop.
void FrmUsuarios::reject() {
    if (GuardiaVentana::bloqueada(this)) {
        return;
    }
    if (m_permisosEnProceso) {
        dialogs().message(this, MsgIcon::Warning,
                          QStringLiteral("Espere un momento por favor, en estos momentos se estan") + kCrLf +
                              QStringLiteral("inicializando los permisos de acceso al servidor de base") + kCrLf +
                              QStringLiteral("de datos."));
        return;
    }
    // A run that is only granting sequences stops at its next statement; the window closes once it has.
    if (m_activando) {
        // m_detener is read through InicializarGrupos' stop callback. m_cerrarPendiente makes
        // Form_Activate finish the close when it ends.
        m_detener = true;
        m_cerrarPendiente = true;
        return;
    }
    // The recordsets are released before the dialog closes.
    Form_Unload();
    QDialog::reject();
}

// Each of the three recordsets has its filter cleared and is closed and released. A null one is
// skipped, so a second call does nothing.
void FrmUsuarios::Form_Unload() {
    for (auto* rs : {&rsUsuarios, &rsGrupos, &rsBibliotecas}) {
        if (*rs) {
            (*rs)->clearFilter();
            (*rs)->close();
            rs->reset();
        }
    }
}

bool FrmUsuarios::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type t = event->type();
    if (t == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        auto* w = qobject_cast<QWidget*>(watched);
        // Events on disabled widgets, such as the mode captions during activation, get the default
        // handling only.
        if (w == nullptr || !w->isEnabled()) {
            return QDialog::eventFilter(watched, event);
        }
        // A mode's caption enters it, then selects its option.
        const std::pair<QLabel*, QRadioButton*> modos[] = {{EtCrearUsuario, OptCrearUsuario},
                                                           {EtModificarUsuario, OptModificarUsuario},
                                                           {EtEliminarUsuario, OptEliminarUsuario}};
        for (const auto& [et, opt] : modos) {
            if (watched == et) {
                // The handler runs before setChecked. If the option was not yet checked,
                // setChecked also emits toggled, and the connection in construir then runs the
                // handler once more and, for modify, locks the list.
                if (opt == OptCrearUsuario) {
                    OptCrearUsuario_Click();
                } else if (opt == OptModificarUsuario) {
                    OptModificarUsuario_Click();
                } else {
                    OptEliminarUsuario_Click();
                }
                opt->setChecked(true);
                return true;
            }
        }
    } else if (t == QEvent::FocusIn) {
        // Selects the whole text when a line edit gains focus, so typing replaces the field.
        if (auto* box = qobject_cast<QLineEdit*>(watched); box != nullptr && box->isEnabled()) {
            SeleccionarTexto(box);
        }
    } else if (t == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        const bool clave = watched == TxtContrasena || watched == TxtConfirmar;
        // Enter in the login or password boxes is consumed and moves focus to the next widget in
        // the tab order set in construir.
        if ((watched == TxtLogin || clave) && (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter)) {
            focusNextChild();
            return true;
        }
        // Only typed braces are refused; the event is consumed, so the character is never
        // inserted. Text that enters the box another way is not checked here.
        if (clave && (k->text() == QLatin1String("{") || k->text() == QLatin1String("}"))) {
            QApplication::beep();
            dialogs().message(this, MsgIcon::Critical, QStringLiteral("Caracter no válido, favor de ingresar otro"));
            return true;
        }
    } else if (t == QEvent::KeyRelease && watched == ListUsuarios) {
        auto* k = static_cast<QKeyEvent*>(event);
        if (k->key() == Qt::Key_Up || k->key() == Qt::Key_Down) {
            if (QTreeWidgetItem* item = ListUsuarios->currentItem()) {
                ListUsuarios->setCurrentItem(item);
            }
            ListUsuarios_Click();
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------- accept

bool FrmUsuarios::validarFormulario() {
    // Each check reports the first failure, focuses or selects the field at fault when it is
    // enabled, and returns false. Delete mode skips the name, password-rule and module checks, but
    // it still needs a non-empty, matching password and a group.
    const bool crear = OptCrearUsuario->isChecked();
    const bool modificar = OptModificarUsuario->isChecked();
    // A name typed now, however it got into the box (a paste passes no key filter); a login made by other
    // tools keeps its name when a change leaves it alone.
    if (crear || (modificar && TxtLogin->text() != UsuarioAnterior)) {
        const QString motivo = motivoLoginRechazado(TxtLogin->text());
        if (!motivo.isEmpty()) {
            error(motivo);
            if (TxtLogin->isEnabled()) {
                SeleccionarTexto(TxtLogin);
            }
            return false;
        }
    }
    if (TxtContrasena->text().isEmpty()) {
        error(QStringLiteral("Es necesario proporcionar una contraseña"));
        TxtContrasena->setCursorPosition(0);
        if (TxtContrasena->isEnabled()) {
            TxtContrasena->setFocus();
        }
        return false;
    }
    if (TxtContrasena->text() != TxtConfirmar->text()) {
        error(QStringLiteral("Por favor, verifique que las contraseñas sean iguales"));
        TxtConfirmar->selectAll();
        if (TxtConfirmar->isEnabled()) {
            TxtConfirmar->setFocus();
        }
        return false;
    }
    // A password typed now (not the mask an account shows) must fit the staff row's stored form.
    if (crear || (modificar && TxtContrasena->text() != ClaveAnterior)) {
        const QString motivo = motivoContrasenaRechazada(TxtContrasena->text());
        if (!motivo.isEmpty()) {
            error(motivo);
            if (TxtContrasena->isEnabled()) {
                SeleccionarTexto(TxtContrasena);
            }
            return false;
        }
    }
    // -1 is left by mostrarRegistro when the account's groname matched no offered group.
    if (CmbGrupo->currentIndex() < 0) {
        error(QStringLiteral("Por favor, seleccione un grupo de la lista"));
        if (CmbGrupo->isEnabled()) {
            CmbGrupo->setFocus();
        }
        return false;
    }
    // Modules are required only when creating or modifying.
    if ((crear || modificar) && modulos() == ModulosAnalista{}) {
        error(QStringLiteral("Seleccione almenos un módulo para continuar"));
        ChkAdqui->setFocus();
        return false;
    }
    return true;
}

void FrmUsuarios::BtnUsuariosAceptar_Click() {
    // Not while the window is coming up (the lists are being refilled) or an action runs.
    if (m_activando || GuardiaVentana::bloqueada(this)) {
        return;
    }
    // With no mode checked, Accept does nothing.
    const bool modo =
        OptCrearUsuario->isChecked() || OptModificarUsuario->isChecked() || OptEliminarUsuario->isChecked();
    if (!modo || !validarFormulario()) {
        return;
    }
    if (OptCrearUsuario->isChecked()) {
        aceptarCrear();
    } else if (OptModificarUsuario->isChecked()) {
        aceptarModificar();
    } else {
        aceptarEliminar();
    }
}

namespace {

// Takes a snapshot of the form before the action starts. The no-library and placeholder entries
// give idBiblioteca 0, and a foreign entry gives its own id.
DatosCuenta leerFormulario(const QLineEdit* login, const QLineEdit* contrasena, const QLineEdit* nombre,
                           const QComboBox* grupo, const QComboBox* biblioteca, const QCheckBox* indefinido,
                           const QDateEdit* vigencia, const ModulosAnalista& modulos) {
    DatosCuenta d;
    d.login = login->text();
    d.contrasena = contrasena->text();
    d.nombre = nombre->text();
    d.grupo = grupo->currentData().toInt();
    d.modulos = modulos;
    d.indefinida = indefinido->isChecked();
    d.vigencia = vigencia->date();
    d.idBiblioteca = biblioteca->currentData().toLongLong();
    return d;
}

} // namespace

// Each action runs off the window's thread within the interactive limits, with the window locked; a limit
// that runs out ends the action with its message and nothing of it done (its transaction rolls back). The
// list is read again before the window is given back.

void FrmUsuarios::aceptarCrear() {
    const DatosCuenta d = leerFormulario(TxtLogin, TxtContrasena, TxtNombre, CmbGrupo, CmbBibliotecas, ChkIndefinido,
                                         DtpVigencia, modulos());
    // The group's displayed text is passed to CrearCuenta along with the data.
    const QString caption = CmbGrupo->currentText();
    ResultadoCuenta r;
    {
        // The guard covers the action and the list refill. The result box is shown only after the
        // guard's scope ends.
        GuardiaVentana guardia(this);
        r = conPlazos(kPlazosInteractivos, [&] { return CrearCuenta(d, caption); });
        if (r.ok()) {
            LlenarListaUsuarios();
        }
    }
    dialogs().message(this, iconoDe(r.gravedad), r.mensaje);
    // The result is shown in every case. LoginEnUso keeps create mode and selects the login,
    // ErrorGeneral keeps the form as it is, and any other step ends the mode.
    switch (r.paso) {
    case PasoCuenta::LoginEnUso:
        SeleccionarTexto(TxtLogin);
        return;
    case PasoCuenta::ErrorGeneral:
        return;
    default:
        break;
    }
    limpiarOpcion(OptCrearUsuario);
    finAceptar();
}

void FrmUsuarios::aceptarModificar() {
    const DatosCuenta d = leerFormulario(TxtLogin, TxtContrasena, TxtNombre, CmbGrupo, CmbBibliotecas, ChkIndefinido,
                                         DtpVigencia, modulos());
    // The last field is true when the password box differs from the stored value, meaning a new
    // password was typed.
    const CuentaAnterior antes{UsuarioAnterior, m_idAnterior, GrupoAnterior, TxtContrasena->text() != ClaveAnterior};
    // The session's own login keeps its name and its group: renamed, its session could not log in again (nor
    // run the tools that log in with the session's name); moved or demoted, it would lose the rights this
    // window works with.
    const QString propio = sesion().UsuarioBD.trimmed();
    // With an empty session login these two checks are skipped.
    if (!propio.isEmpty() && antes.login == propio) {
        if (d.login != antes.login) {
            error(QStringLiteral("No se puede cambiar el nombre del usuario \"") + propio +
                  QStringLiteral("\": es el usuario con el que se inició esta sesión, que ya no podría volver a "
                                 "entrar. Cámbielo desde la sesión de otro usuario."));
            SeleccionarTexto(TxtLogin);
            return;
        }
        if (d.grupo != antes.grupo) {
            error(QStringLiteral("No se puede cambiar el grupo del usuario \"") + propio +
                  QStringLiteral("\": es el usuario con el que se inició esta sesión, que perdería los permisos "
                                 "con los que trabaja. Cámbielo desde la sesión de otro usuario."));
            CmbGrupo->setFocus();
            return;
        }
    }
    ResultadoCuenta r;
    bool sigue = false;
    {
        GuardiaVentana guardia(this);
        r = conPlazos(kPlazosInteractivos, [&] { return ModificarCuenta(d, antes); });
        // sigue is false for the three rename failures and for a general error. Only when it is
        // true is the list refilled and the mode ended.
        sigue = r.paso != PasoCuenta::RenombreSinContrasena && r.paso != PasoCuenta::RenombreRehusado &&
                r.paso != PasoCuenta::RenombreFallo && r.paso != PasoCuenta::ErrorGeneral;
        // The list first, so the box below stands over the account as it is now.
        if (sigue) {
            LlenarListaUsuarios();
        }
    }
    dialogs().message(this, iconoDe(r.gravedad), r.mensaje);
    // RenombreSinContrasena stays in modify mode with the password selected. RenombreRehusado
    // leaves modify mode but keeps the saved "before" values. ErrorGeneral and RenombreFallo keep
    // the form for another try.
    switch (r.paso) {
    case PasoCuenta::RenombreSinContrasena:
        SeleccionarTexto(TxtContrasena);
        return;
    case PasoCuenta::RenombreRehusado:
        limpiarOpcion(OptModificarUsuario);
        DeshabilitarControlesUsuario();
        return;
    default:
        break;
    }
    if (!sigue) {
        return;
    }
    // The saved values are cleared so the next modify starts from a fresh snapshot.
    UsuarioAnterior.clear();
    ClaveAnterior.clear();
    GrupoAnterior = 0;
    m_idAnterior.clear();
    limpiarOpcion(OptModificarUsuario);
    finAceptar();
}

void FrmUsuarios::aceptarEliminar() {
    const QString pregunta =
        QStringLiteral("Esta a punto de eliminar completamente a este usuario de la base de datos.") + kCrLf +
        QString(35, QLatin1Char(' ')) + QStringLiteral("¿ Desea continuar ?");
    // The session's own login is refused before the question (the routine refuses it too).
    if (QTreeWidgetItem* item = ListUsuarios->currentItem();
        item != nullptr && item->text(0) == sesion().UsuarioBD.trimmed()) {
        // The row's login is compared with the trimmed session login. On a match, delete mode ends
        // without asking the question.
        error(QStringLiteral("No se puede eliminar al usuario \"") + item->text(0) +
              QStringLiteral("\": es el usuario con el que se inició esta sesión."));
        limpiarOpcion(OptEliminarUsuario);
        finAceptar();
        return;
    }
    // Enter answers No: a removed account cannot be brought back.
    if (dialogs().message(this, MsgIcon::Question, pregunta, MsgButtons::YesNo, QString(), MsgResult::No) ==
        MsgResult::Yes) {
        QTreeWidgetItem* item = ListUsuarios->currentItem();
        // With no current row, the login box's text is removed instead.
        const QString login = item != nullptr ? item->text(0) : TxtLogin->text();
        // The untrimmed session login is passed to EliminarCuenta.
        const QString usuarioSesion = sesion().UsuarioBD;
        ResultadoCuenta r;
        {
            GuardiaVentana guardia(this);
            r = conPlazos(kPlazosInteractivos, [&] { return EliminarCuenta(login, usuarioSesion); });
            if (r.ok()) {
                LlenarListaUsuarios();
            }
        }
        dialogs().message(this, iconoDe(r.gravedad), r.mensaje);
    }
    // The mode ends whether the answer was Yes or No.
    limpiarOpcion(OptEliminarUsuario);
    finAceptar();
}

// Shared by all three actions. It clears the indefinite box, disables the form and shows the
// selected account again after the refill.
void FrmUsuarios::finAceptar() {
    if (ChkIndefinido->isChecked()) {
        ChkIndefinido->setChecked(false);
    }
    DeshabilitarControlesUsuario();
    if (ListUsuarios->topLevelItemCount() > 0) {
        ListUsuarios_Click();
    }
}

} // namespace v7
