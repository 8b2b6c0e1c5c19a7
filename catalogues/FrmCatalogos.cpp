/*
 * Runs a modal dialog that lists library records from a catalogue table, shows the selected record
 * in a grid of edit rows built from the table's column descriptions, and lets the user add,
 * change, delete and search records. On the first show, showEvent queues TabStrip1_Click, which
 * reads the records and the column descriptions once into RsCatalogo and RsColumnas (kept until
 * Form_Unload), rebuilds the rows with CrearCampos, fills the list with ActualizarList and shows
 * the selected record through mostrarFila. Editing switches between DesactivarBtnBibliotecas (rows
 * read-only, actions on) and ActivarBtnBibliotecas (rows editable, Guardar and Cancelar on), and
 * ModoModificar with m_originales decides whether Guardar inserts every row or updates only the
 * changed columns. The search panel floats over the window, can be dragged by its title, and turns
 * the actions off while it is open. An event filter ties keys and mouse actions on the list, the
 * search panel and the edit boxes to these handlers.
 */
#include "catalogues/FrmCatalogos.h"

#include "core/controles_ui.h"
#include "core/errores.h"
#include "core/listas_ui.h"
#include "core/session.h"
#include "core/sql.h"
#include "core/tema_ui.h"
#include "platform/construir_ui.h"
#include "platform/dialogs_ui.h"
#include "platform/events.h"
#include "platform/guardia_ui.h"
#include "platform/widgets_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollBar>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>

#include <limits>

namespace v7 {

using err::kCrLf;
using ui::px;

namespace {

// Title of the error boxes raised by mostrarError and errorServidor.
const QString kTituloError = QStringLiteral("VELIRO7 - ERROR");

// Edit rows, in twips: the text box's height, the label's and the box's left edges.
constexpr int kAltoFila = 285;
constexpr int kIzqEtiqueta = 60;
constexpr int kAnchoEtiqueta = 1440;
constexpr int kIzqCaja = 1560;
constexpr int kAnchoFecha = 1800;
// Width of the browse button that CrearCampos places right of a photo column's box.
constexpr int kAnchoExaminar = 500;
constexpr int kAltoCampos = 2480; // the field area
// Caption colour of a required column's label, turned into a QColor by colorDesdeBGR in
// CrearCampos.
constexpr int kColorRequerido = 8388608;

// The date a picker shows as empty: a NULL date.
const QDate kSinFecha(100, 1, 1);

// "No current item": the number the system's boxes give an action without a selected record.
constexpr int kSinSeleccion = 91;

// Where a list item keeps its record's key: the row's own value, whatever the cell shows. (Qt::UserRole is
// the list sort's own tag.)
constexpr int kRolClave = Qt::UserRole + 1;

// Pixels to twips, the inverse of ui::px: Form_Resize reads widget sizes through tw, works out the
// layout in twips and sets it back through px.
constexpr int tw(int pixels) {
    return pixels * kTwipsPorPixel;
}

// Sorted by text, letter case aside (ties by case, so the order is stable).
class ItemBiblioteca : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Compares the cells of the tree's sort column (column 0 for an item outside a tree): "apple"
    // comes before "Banana" because case is ignored first, and "ABC" and "abc" fall back to the
    // plain comparison, which puts "ABC" first.
    bool operator<(const QTreeWidgetItem& other) const override {
        const int c = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
        const int r = text(c).compare(other.text(c), Qt::CaseInsensitive);
        return r != 0 ? r < 0 : text(c) < other.text(c);
    }
};

// Builds per-row object names such as indice("EtCampo", 2) giving "EtCampo(2)"; rows are numbered
// from 1.
QString indice(const char* nombre, int i) {
    return QString::fromLatin1(nombre) + QLatin1Char('(') + QString::number(i) + QLatin1Char(')');
}

} // namespace

// A row counts as a date row when its picker exists and is not explicitly hidden. CrearCampos
// shows the picker only for date columns, and isHidden reads the widget's own flag, so the test
// holds even while the dialog itself is hidden.
bool FrmCatalogos::FilaCampo::esFecha() const {
    return DTPicker1 != nullptr && !DTPicker1->isHidden();
}

// The typing limit is the larger of the column's length and the shown text's length, and it is
// unbounded when the length is zero or negative. Example: length 10 with an 11-character value
// gives 11, and length 0 gives no limit. It is called without an argument when the boxes are
// cleared.
void FrmCatalogos::FilaCampo::limitar(int mostrado) {
    TxtCampo->setMaxLength(qMax(longitud > 0 ? longitud : std::numeric_limits<int>::max(), mostrado));
}

// Only builds and styles the widgets; the database is read later, from showEvent.
FrmCatalogos::FrmCatalogos(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FrmCatalogos"));
    setWindowTitle(QStringLiteral("VELIRO7 - Catálogos generales"));
    setModal(true);
    construir();
    Form_Load();
}

FrmCatalogos::~FrmCatalogos() = default;

void FrmCatalogos::construir() {
    using namespace ui;
    // Form_Resize depends on this minimum: at 11640 x 7515 twips its arithmetic gives back the
    // positions set here.
    setMinimumSize(px(11640), px(7515));
    resize(px(11640), px(7515));

    ImgCabecera = crearImagenCabecera(this);

    TabStrip1 = control<QTabBar>(this, QStringLiteral("TabStrip1"), QRect());
    TabStrip1->addTab(QStringLiteral("Bibliotecas"));
    TabStrip1->setExpanding(false);
    // The geometry is set after the tab is added so that sizeHint covers its caption, and
    // PanelCentral below is placed from this bar's bottom edge.
    TabStrip1->setGeometry(px(360), px(600), px(10840), TabStrip1->sizeHint().height());
    // tabBarClicked reports -1 for a click that misses every tab, and such clicks do not rerun the
    // opening step.
    connect(TabStrip1, &QTabBar::tabBarClicked, this, [this](int i) {
        if (i >= 0) {
            TabStrip1_Click();
        }
    });

    PanelCentral = panel(this, QStringLiteral("PanelCentral"),
                         QRect(px(360), TabStrip1->geometry().bottom() + 1, px(10840), px(5365)));

    LstBibliotecas = control<QTreeWidget>(PanelCentral, QStringLiteral("LstBibliotecas"), twips(120, 120, 8840, 2665));
    LstBibliotecas->setRootIsDecorated(false);
    LstBibliotecas->setUniformRowHeights(true);
    LstBibliotecas->setAllColumnsShowFocus(true);
    LstBibliotecas->setSelectionMode(QAbstractItemView::SingleSelection);
    LstBibliotecas->header()->setSectionsClickable(true);
    LstBibliotecas->header()->setStretchLastSection(false);
    // Named for a screen reader by its tab's caption.
    LstBibliotecas->setAccessibleName(TabStrip1->tabText(0));
    // The filter lets Up and Down re-show the record once the list has moved its current item.
    LstBibliotecas->installEventFilter(this);
    connect(LstBibliotecas, &QTreeWidget::itemClicked, this, [this] { LstBibliotecas_Click(); });
    connect(LstBibliotecas->header(), &QHeaderView::sectionClicked, this,
            [this](int c) { LstBibliotecas_ColumnClick(c); });

    // The wait label and the progress bar are shown only while ActualizarList fills the list, and
    // Form_Resize centres them over the list.
    EtEspere = etiqueta(PanelCentral, QStringLiteral("EtEspere"), QStringLiteral("Espere un momento por favor..."), 0,
                        0, 3000);
    ProgBar = control<QProgressBar>(PanelCentral, QStringLiteral("ProgBar"), twips(0, 0, 3000, 240));
    ProgBar->setTextVisible(false);
    EtEspere->hide();
    ProgBar->hide();

    // Hosts the edit rows. Their number varies with the table's columns, so VScroll1 slides them
    // when they do not fit.
    Picture1 = control<QFrame>(PanelCentral, QStringLiteral("Picture1"), twips(120, 2865, 8840, kAltoCampos));
    VScroll1 = control<QScrollBar>(Picture1, QStringLiteral("VScroll1"), twips(8540, 0, 255, kAltoCampos));
    VScroll1->setOrientation(Qt::Vertical);
    connect(VScroll1, &QScrollBar::valueChanged, this, [this] { VScroll1_Change(); });
    // Beside the widest boxes, clear of the scroll bar.
    EtCamposReq = etiqueta(Picture1, QStringLiteral("EtCamposReq"), QStringLiteral("* Campos Requeridos"), 6840, 0,
                           2000, kAltoFila);
    QFont pequena = EtCamposReq->font();
    // One point smaller than the default, but never below 6 points.
    pequena.setPointSize(qMax(6, pequena.pointSize() - 1));
    EtCamposReq->setFont(pequena);
    EtCamposReq->hide();

    PanelSec = panel(PanelCentral, QStringLiteral("PanelSec"), twips(9040, 120, 1680, 5165));
    // Places every action button at the same left edge and width; only the top differs.
    auto accion = [this](const char* nombre, const QString& caption, int top) {
        return ui::boton(PanelSec, QString::fromLatin1(nombre), caption, 120, top, 1440);
    };
    BtnBiblioNuevo = accion("BtnBiblioNuevo", QStringLiteral("&Nuevo"), 600);
    BtnBiblioModificar = accion("BtnBiblioModificar", QStringLiteral("&Modificar"), 1100);
    BtnBiblioBorrar = accion("BtnBiblioBorrar", QStringLiteral("&Borrar"), 1600);
    BtnBiblioBuscar = accion("BtnBiblioBuscar", QStringLiteral("Bu&scar"), 2100);
    BtnBiblioReporte = accion("BtnBiblioReporte", QStringLiteral("R&eporte"), 2600);
    // Form_Resize moves Guardar, Cancelar and Line1 down with the panel's height, so these tops
    // only apply to the starting size.
    BtnBiblioGrabar = accion("BtnBiblioGrabar", QStringLiteral("G&uardar"), 3865);
    BtnBiblioCancelar = accion("BtnBiblioCancelar", QStringLiteral("C&ancelar"), 4565);
    Line1 = control<QFrame>(PanelSec, QStringLiteral("Line1"), twips(120, 3565, 1440, 30));
    Line1->setFrameShape(QFrame::HLine);
    Line1->setFrameShadow(QFrame::Sunken);

    BtnCerrar = boton(this, QStringLiteral("BtnCerrar"), QStringLiteral("&Cerrar"), 9840, 6365, 1200);

    connect(BtnBiblioNuevo, &QPushButton::clicked, this, [this] { BtnBiblioNuevo_Click(); });
    connect(BtnBiblioModificar, &QPushButton::clicked, this, [this] { BtnBiblioModificar_Click(); });
    connect(BtnBiblioBorrar, &QPushButton::clicked, this, [this] { BtnBiblioBorrar_Click(); });
    connect(BtnBiblioBuscar, &QPushButton::clicked, this, [this] { BtnBiblioBuscar_Click(); });
    connect(BtnBiblioReporte, &QPushButton::clicked, this, [this] { BtnBiblioReporte_Click(); });
    connect(BtnBiblioGrabar, &QPushButton::clicked, this, [this] { BtnBiblioGrabar_Click(); });
    connect(BtnBiblioCancelar, &QPushButton::clicked, this, [this] { BtnBiblioCancelar_Click(); });
    connect(BtnCerrar, &QPushButton::clicked, this, [this] { BtnCerrar_Click(); });

    // Built last: Form_Resize tests PicBusquedas to tell whether construction is complete.
    construirBusqueda();
}

void FrmCatalogos::construirBusqueda() {
    using namespace ui;
    // A child of the dialog, not of PanelCentral, so it can be dragged anywhere over the window.
    // It stays hidden until Buscar.
    PicBusquedas = control<QFrame>(this, QStringLiteral("PicBusquedas"), twips(0, 0, 5400, 2250));
    PicBusquedas->setFrameShape(QFrame::Box);
    PicBusquedas->setAutoFillBackground(true);
    QPalette pal = PicBusquedas->palette();
    pal.setColor(QPalette::Window, Qt::white);
    PicBusquedas->setPalette(pal);

    Label11 =
        etiqueta(PicBusquedas, QStringLiteral("Label11"), QStringLiteral("Búsqueda en el Catálogo"), 0, 0, 5400, 330);
    Label11->setAutoFillBackground(true);
    QPalette titulo = Label11->palette();
    // The title's colours are also given to the close label, so both read as a single caption bar.
    titulo.setColor(QPalette::Window, colorDesdeBGR(9529932));
    titulo.setColor(QPalette::WindowText, Qt::white);
    Label11->setPalette(titulo);
    Label11->setIndent(px(120));
    Label11->setCursor(Qt::SizeAllCursor);
    // Pressing and moving over the title drag the panel, through arrastrarBusqueda.
    Label11->installEventFilter(this);
    Label12 = etiqueta(PicBusquedas, QStringLiteral("Label12"), QStringLiteral("X"), 5100, 0, 300, 330);
    Label12->setAlignment(Qt::AlignCenter);
    Label12->setPalette(titulo);
    Label12->setCursor(Qt::PointingHandCursor);
    Label12->setAccessibleName(QStringLiteral("Cerrar la búsqueda"));
    Label12->setToolTip(QStringLiteral("Cerrar la búsqueda"));
    // The filter treats a mouse release on this label as the panel's cancel.
    Label12->installEventFilter(this);
    Label13 = etiqueta(PicBusquedas, QStringLiteral("Label13"), QStringLiteral("Expresión:"), 120, 520, 1100);
    TxtExpresion = caja(PicBusquedas, QStringLiteral("TxtExpresion"), 1260, 480, 3960);
    ui::rotular(Label13, TxtExpresion);
    // The filter runs the search on Enter and selects the expression's text after a click.
    TxtExpresion->installEventFilter(this);
    Label14 = etiqueta(PicBusquedas, QStringLiteral("Label14"), QStringLiteral("en campo:"), 120, 940, 1100);
    // Filled with the list's header captions each time Buscar opens the panel.
    CmbCampos = control<QComboBox>(PicBusquedas, QStringLiteral("CmbCampos"), twips(1260, 900, 2400, 330));
    ui::rotular(Label14, CmbCampos);
    ChkExacta = casilla(PicBusquedas, QStringLiteral("ChkExacta"), QStringLiteral("&Palabra Completa"),
                        twips(1260, 1320, 2800, 300));
    BtnBuscarSgte = boton(PicBusquedas, QStringLiteral("BtnBuscarSgte"), QStringLiteral("&Buscar"), 2340, 1700, 1360);
    BtnCancelarSgte =
        boton(PicBusquedas, QStringLiteral("BtnCancelarSgte"), QStringLiteral("C&ancelar"), 3840, 1700, 1360);
    connect(BtnBuscarSgte, &QPushButton::clicked, this, [this] { BtnBuscarSgte_Click(); });
    connect(BtnCancelarSgte, &QPushButton::clicked, this, [this] { BtnCancelarSgte_Click(); });
    PicBusquedas->hide();
}

void FrmCatalogos::Form_Load() {
    // Styles are applied before Form_Resize so that the layout uses the styled sizes.
    AplicarEstiloPanel(PanelCentral);
    AplicarEstiloPanelEncabezado(PanelSec, QStringLiteral("Acciones"), false, false);
    AplicarEstiloBotones(this);
    ajustarImagenCabecera(ImgCabecera, this);
    aplicarColorFondo(this);
    // A placeholder range: CrearCampos sets the maximum from the number of rows, or hides the bar
    // when all rows fit.
    VScroll1->setRange(0, 3);
    VScroll1->setPageStep(1);
    VScroll1->setSingleStep(1);
    Form_Resize();
    // The tab is chosen here; its opening step reads the table once the window is shown (no constructor
    // waits on the server). The pickers start at today's date when their rows are built, before the first
    // record is shown in them.
    TabStrip1->setCurrentIndex(0);
}

// Lays the window out again on every resize, including the ones that happen during construction,
// which Form_Resize skips.
void FrmCatalogos::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    Form_Resize();
}

void FrmCatalogos::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Shown (the first time, or again after its closing step released the result sets): the opening step
    // reads the table once the window stands modal on screen. Busy from now on, so nothing takes the window
    // for ready before its list is there.
    if (!event->spontaneous() && !m_abierto && !m_apertura) {
        m_apertura = std::make_unique<events::OperacionLarga>();
        // Queued so that the window is painted before the server is read.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // If the dialog was closed before the queued call ran, nothing is read.
                if (isVisible()) {
                    TabStrip1_Click();
                }
                // Ends the busy state whether or not the opening ran.
                m_apertura.reset();
            },
            Qt::QueuedConnection);
    }
}

// Works in twips. At the minimum size 11640 x 7515: anchoTab is 10840, altoTab 5665, the panel
// 10840 x 5365, the list 8840 x 2665, Picture1's top 2865, PanelSec 5165 high with Guardar at
// 3865, Cancelar at 4565 and the line at 3565, and Cerrar at 9840, 6365. These are construir's
// figures.
void FrmCatalogos::Form_Resize() {
    if (PicBusquedas == nullptr) {
        return; // still being built
    }
    // The minimum size holds the window at 11640 x 7515 twips at least.
    const int ancho = tw(width());
    const int alto = tw(height());
    const int anchoTab = ancho - 800;
    const int altoTab = alto - 1850;
    TabStrip1->resize(px(anchoTab), TabStrip1->height());
    PanelCentral->resize(px(anchoTab), px(altoTab - 300));
    const int anchoPanel = tw(PanelCentral->width());
    const int altoPanel = tw(PanelCentral->height());
    ajustarImagenCabecera(ImgCabecera, this);
    PanelSec->move(px(anchoTab - 1800), PanelSec->y());
    LstBibliotecas->resize(px(anchoPanel - 2000), px(altoPanel - 2700));
    const int anchoLista = tw(LstBibliotecas->width());
    const int altoLista = tw(LstBibliotecas->height());
    // Picture1 keeps its height; its width follows the list and its top follows the tab area.
    Picture1->setGeometry(Picture1->x(), px(altoTab - 2800), px(anchoLista), Picture1->height());
    PanelSec->resize(PanelSec->width(), px(altoTab - 500));
    const int topGrabar = tw(PanelSec->height()) - 1300;
    BtnBiblioGrabar->move(BtnBiblioGrabar->x(), px(topGrabar));
    BtnBiblioCancelar->move(BtnBiblioCancelar->x(), px(topGrabar + 700));
    Line1->move(Line1->x(), px(topGrabar - 300));
    BtnCerrar->move(px(anchoPanel - 1000), px(altoPanel + 1000));
    // Centred horizontally over the list, halfway down it.
    EtEspere->move(px(anchoLista / 2 - tw(EtEspere->width()) / 2), px(altoLista / 2));
    ProgBar->move(EtEspere->x(), EtEspere->y() + px(240));
    // Keeps the scroll bar 300 twips from Picture1's right edge as the width changes.
    VScroll1->move(px(tw(Picture1->width()) - 300), 0);
    // Every resize re-centres the search panel, so it drops any position it was dragged to.
    PicBusquedas->move(px(anchoLista / 2 - tw(PicBusquedas->width()) / 2), px(altoPanel / 2));
}

// ---------------------------------------------------------------- opening and fields

void FrmCatalogos::TabStrip1_Click() {
    // The window is locked while the rows are built and the list fills.
    GuardiaVentana guardia(this);
    // Stays disabled until the step ends, so a second click cannot start another opening while
    // this one reads.
    TabStrip1->setEnabled(false);
    // The table and its column descriptions are read only on the first opening after a show. Later
    // clicks rebuild the rows and refill the list from the server without reading the columns
    // again.
    if (!m_abierto) {
        db::DbError e;
        std::unique_ptr<db::Recordset> rs, columnas;
        conPlazos(kPlazosInteractivos, [&] { return LeerCatalogo(rs, columnas, e); });
        // The outcome is judged by the column descriptions alone; without them no rows can be
        // built.
        if (!columnas) {
            guardia.liberar();
            TabStrip1->setEnabled(true);
            errorServidor(QStringLiteral("No se logró leer el catálogo de bibliotecas."), e.description);
            return;
        }
        RsCatalogo = std::move(rs);
        // Converted once; CrearCampos, ValidarCamposRequeridos and the write paths all rely on row
        // k belonging to column k of this vector.
        RsColumnas = leerColumnas(*columnas);
        m_abierto = true;
    }
    // Rebuilt on every opening; the widgets of the earlier rows are deleted first.
    CrearCampos(RsColumnas);
    DesactivarBtnBibliotecas();
    InicializaList();
    ActualizarList();
    // The first item is the selected one after a fill, and its record is shown.
    if (LstBibliotecas->topLevelItemCount() > 0) {
        // mostrarFila looks up the selected item's key, so an item is selected before the record
        // is shown.
        seleccionar(LstBibliotecas->topLevelItem(0));
    }
    MostrarRegistro(RsCatalogo.get());
    guardia.liberar();
    if (LstBibliotecas->topLevelItemCount() > 0) {
        // Runs after the lock is released, and also gives the list the keyboard focus.
        SeleccionarPrimerElemento(LstBibliotecas);
    }
    LstBibliotecas->viewport()->update();
    TabStrip1->setEnabled(true);
    // Counts completed openings.
    ++m_aperturas;
}

// Each row's widgets are deleted explicitly because their parent Picture1 outlives the rows;
// deleting a null pointer does nothing.
void FrmCatalogos::destruirCampos() {
    for (FilaCampo& f : m_filas) {
        delete f.EtCampo;
        delete f.TxtCampo;
        delete f.DTPicker1;
        delete f.BtnExaminar;
    }
    m_filas.clear();
}

QLineEdit* FrmCatalogos::nuevaCaja(int fila) {
    auto* caja = ui::caja(Picture1, indice("TxtCampo", fila), QRect(px(kIzqCaja), 0, px(5260), px(kAltoFila)));
    // The filter selects the box's text on focus, drops characters the column does not accept and
    // trims the text on focus loss.
    caja->installEventFilter(this);
    caja->hide();
    return caja;
}

// Runs in two passes: the first creates each row's widgets and chains the tab order, the second
// styles and places them from the column descriptions. Every column gets a row, hidden ones
// included, so row index, column index and record field index stay aligned.
void FrmCatalogos::CrearCampos(const QVector<ColumnaCatalogo>& columnas) {
    using namespace ui;
    destruirCampos();
    const int n = int(columnas.size());
    m_filas.resize(size_t(n));
    QWidget* anterior = nullptr;
    // Rows are numbered from 1 for the object names and for BtnExaminar_Click's argument.
    for (int i = 1; i <= n; ++i) {
        FilaCampo& f = m_filas[size_t(i - 1)];
        f.EtCampo = etiqueta(Picture1, indice("EtCampo", i), QString(), kIzqEtiqueta, 0, kAnchoEtiqueta, kAltoFila);
        f.EtCampo->hide();
        f.TxtCampo = nuevaCaja(i);
        f.DTPicker1 = control<QDateEdit>(Picture1, indice("DTPicker1", i), twips(kIzqCaja, 0, kAnchoFecha, kAltoFila));
        f.DTPicker1->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
        f.DTPicker1->setCalendarPopup(true);
        f.DTPicker1->setMinimumDate(kSinFecha);
        f.DTPicker1->setSpecialValueText(QStringLiteral(" "));
        f.DTPicker1->setDate(QDate::currentDate());
        f.DTPicker1->hide();
        f.BtnExaminar =
            boton(Picture1, indice("BtnExaminar", i), QStringLiteral("...."), twips(0, 0, kAnchoExaminar, kAltoFila));
        f.BtnExaminar->hide();
        // Its caption is only dots: what it does, for a screen reader and as a tip.
        f.BtnExaminar->setAccessibleName(QStringLiteral("Examinar"));
        f.BtnExaminar->setToolTip(QStringLiteral("Elegir el archivo de la imagen"));
        // i is 1-based; BtnExaminar_Click subtracts 1 to reach the row.
        connect(f.BtnExaminar, &QPushButton::clicked, this, [this, i] { BtnExaminar_Click(i); });
        // The tab order follows the column order.
        for (QWidget* w : {static_cast<QWidget*>(f.TxtCampo), static_cast<QWidget*>(f.DTPicker1),
                           static_cast<QWidget*>(f.BtnExaminar)}) {
            if (anterior != nullptr) {
                // The chain runs box, picker, button of row 1, then the same of row 2, and so on,
                // so Tab follows the column order.
                setTabOrder(anterior, w);
            }
            anterior = w;
        }
    }
    AplicarEstiloBotones(Picture1);
    if (n < 9) {
        VScroll1->hide();
    } else {
        // With the 2480-twip field area and 285-twip rows this is (2480 - 285 + 5) / 290 = 7 rows
        // in view.
        const int filasVisibles = (kAltoCampos - kAltoFila + 5) / (kAltoFila + 5);
        VScroll1->setMaximum(maximoDesplazamiento(n, filasVisibles));
        VScroll1->show();
        VScroll1->raise();
    }
    int top = 0;
    for (int i = 1; i <= n; ++i) {
        const ColumnaCatalogo& c = columnas[i - 1];
        FilaCampo& f = m_filas[size_t(i - 1)];
        // a.
        QFont fuente = f.EtCampo->font();
        fuente.setBold(c.requerido);
        f.EtCampo->setFont(fuente);
        QPalette pal = f.EtCampo->palette();
        const QColor color = c.requerido ? colorDesdeBGR(kColorRequerido) : QColor(Qt::black);
        // Only the Active and Inactive groups are coloured. The labels stay disabled until editing
        // starts and use the Disabled group meanwhile, so the required colour appears only while a
        // record is being edited.
        pal.setColor(QPalette::Active, QPalette::WindowText, color);
        pal.setColor(QPalette::Inactive, QPalette::WindowText, color);
        f.EtCampo->setPalette(pal);
        // b.
        const ReglaCampo regla = reglaCampo(c);
        f.numerico = regla.numerico;
        f.soloEnteros = regla.soloEnteros;
        f.longitud = regla.longitud;
        // c.
        f.TxtCampo->clear();
        // Cleared box, so the limit falls back to the column's length alone.
        f.limitar();
        f.TxtCampo->setEnabled(false);
        f.EtCampo->setEnabled(false);
        // d.-e.
        top = i * kAltoFila - 200;
        const int ancho = anchoCaja(regla.longitud);
        f.TxtCampo->setGeometry(px(kIzqCaja), px(top), px(ancho), px(kAltoFila));
        // f.
        f.EtCampo->setText(etiquetaCampo(c.nombre));
        // The caption names the field's box for a screen reader (the date box of a date field).
        f.EtCampo->setBuddy(regla.fecha ? static_cast<QWidget*>(f.DTPicker1) : f.TxtCampo);
        f.TxtCampo->setAccessibleName(f.EtCampo->text());
        f.DTPicker1->setAccessibleName(f.EtCampo->text());
        f.EtCampo->move(f.EtCampo->x(), px(top));
        // g.
        if (campoFoto(c.nombre)) {
            f.BtnExaminar->move(px(kIzqCaja + ancho + 100), px(top));
            f.BtnExaminar->show();
        }
        // h.
        if (regla.fecha) {
            f.EtCampo->show();
            f.DTPicker1->move(px(kIzqCaja), px(top));
            f.DTPicker1->setEnabled(false);
            f.DTPicker1->show();
        } else if (!campoOculto(c.nombre)) {
            f.EtCampo->show();
            f.TxtCampo->show();
        }
    }
    // Placed just below the last row's top.
    EtCamposReq->move(EtCamposReq->x(), px(top + 50));
    EtCamposReq->show();
    EtCamposReq->setEnabled(false);
}

void FrmCatalogos::VScroll1_Change() {
    // v is the number of rows scrolled past.
    const int v = VScroll1->value() - VScroll1->minimum();
    for (size_t k = 0; k < m_filas.size(); ++k) {
        FilaCampo& f = m_filas[k];
        const int i = int(k) + 1;
        // Row i moves to 290 * (i - v) - 5 twips. With v = 2, row 3 lands at 285 and row 1 at
        // -295, above the visible area.
        const int top = (kAltoFila + 5) * (i - v) - 5;
        for (QWidget* w : {static_cast<QWidget*>(f.TxtCampo), static_cast<QWidget*>(f.EtCampo),
                           static_cast<QWidget*>(f.DTPicker1), static_cast<QWidget*>(f.BtnExaminar)}) {
            w->move(w->x(), px(top));
        }
        // Moved inside the loop, so it ends at the last row's top minus 50 and follows the rows as
        // they scroll.
        EtCamposReq->move(EtCamposReq->x(), px(top - 50));
    }
}

// Does nothing for a missing or empty record set, or when no item is selected. Otherwise it
// filters the set to the selected key and copies field k into row k, by position, for as many
// fields as there are rows.
void FrmCatalogos::mostrarFila(db::Recordset* rs) {
    if (rs == nullptr || rs->recordCount() == 0) {
        return;
    }
    QTreeWidgetItem* item = itemSeleccionado();
    if (item == nullptr) {
        return;
    }
    // The row's own key: the cell may show it otherwise.
    rs->setFilter(QStringLiteral("idbiblioteca"), claveDe(item));
    // No row with that key: the filter is cleared before the message, so later reads see every
    // row.
    if (rs->eof()) {
        rs->clearFilter();
        dialogs().message(this, MsgIcon::Critical, QStringLiteral("No se encontró el registro seleccionado"));
        return;
    }
    const int campos = qMin(rs->fieldCount(), int(m_filas.size()));
    for (int k = 0; k < campos; ++k) {
        FilaCampo& f = m_filas[size_t(k)];
        const auto v = rs->value(k);
        if (f.esFecha()) {
            // The first ten characters are read as an ISO yyyy-MM-dd date. A NULL or unreadable
            // value becomes kSinFecha, which the picker shows as blank through its special value
            // text.
            const QDate d = v ? QDate::fromString(v->left(10), Qt::ISODate) : QDate();
            f.DTPicker1->setDate(d.isValid() ? d : kSinFecha);
        } else {
            // A number longer than its box's typing limit (an eleven-character integer) is shown whole.
            const QString texto = v.value_or(QString()).trimmed();
            // The limit is raised to the value's length first so that setText does not cut it.
            f.limitar(int(texto.size()));
            f.TxtCampo->setText(texto);
        }
    }
    // Cleared so that later passes over RsCatalogo see every row.
    rs->clearFilter();
}

void FrmCatalogos::MostrarRegistro(db::Recordset* rs) {
    mostrarFila(rs);
}

void FrmCatalogos::SeleccionarPrimerElemento(QTreeWidget* lista) {
    if (lista == nullptr || lista->topLevelItemCount() == 0) {
        return;
    }
    // Also moves the keyboard focus to the list.
    seleccionar(lista->topLevelItem(0));
    lista->setFocus();
}

// ---------------------------------------------------------------- record list

void FrmCatalogos::InicializaList() {
    // New headers: their sort directions start empty.
    auto* cabecera = new QTreeWidgetItem;
    // Five columns; column 1 holds the key and is centred.
    const QStringList textos = {QStringLiteral("Nombre"), QStringLiteral("No. Bib."), QStringLiteral("Director"),
                                QStringLiteral("Teléfono"), QStringLiteral("Correo")};
    for (int c = 0; c < textos.size(); ++c) {
        cabecera->setText(c, textos[c]);
        cabecera->setTextAlignment(c, c == 1 ? Qt::Alignment(Qt::AlignCenter) : Qt::AlignLeft | Qt::AlignVCenter);
    }
    LstBibliotecas->setColumnCount(int(textos.size()));
    // The tree takes ownership of the header item and deletes the previous one.
    LstBibliotecas->setHeaderItem(cabecera);
    // In twips, 8100 in all.
    const int anchos[] = {2500, 800, 2300, 1000, 1500};
    for (int c = 0; c < 5; ++c) {
        LstBibliotecas->setColumnWidth(c, ui::px(anchos[c]));
    }
}

void FrmCatalogos::ActualizarList() {
    GuardiaVentana guardia(this);
    // The items stand in the query's order (name ascending): the list never sorts by itself (a header
    // click sorts it once), and the header stops showing the last sort.
    LstBibliotecas->header()->setSortIndicatorShown(false);
    LstBibliotecas->clear();
    // Also disables Cerrar, so the window cannot be closed halfway through the fill.
    DesactivarAcciones();
    EtEspere->show();
    ProgBar->show();
    ProgBar->setMinimum(0);
    ProgBar->setValue(0);
    LstBibliotecas->setEnabled(false);
    // Hidden while it fills, with the wait label and progress bar standing in its place.
    LstBibliotecas->hide();
    // The window keeps answering while the server reads.
    db::DbError e;
    // On failure rs is null and RsCatalogo keeps the records it held before.
    auto rs = conPlazos(kPlazosInteractivos, [&] { return LeerFilasCatalogo(e); });
    if (rs) {
        RsCatalogo = std::move(rs);
        const int total = RsCatalogo->recordCount();
        // With no rows the maximum is left as it was, and the bar stays at 0.
        if (total > 0) {
            ProgBar->setMaximum(total);
        }
        int n = 0;
        for (RsCatalogo->moveFirst(); !RsCatalogo->eof(); RsCatalogo->moveNext()) {
            // Constructing with the tree as parent appends the item as a top-level item.
            auto* item = new ItemBiblioteca(LstBibliotecas);
            item->setText(0, RsCatalogo->text(QStringLiteral("nombre")).trimmed());
            const auto clave = RsCatalogo->value(QStringLiteral("idbiblioteca"));
            // The cell shows what celdaClave makes of the key, while the raw key is kept under
            // kRolClave, so lookups do not depend on the shown text. A NULL key is stored as an
            // invalid QVariant, which claveDe reads as an empty string.
            item->setText(1, celdaClave(clave));
            item->setData(1, kRolClave, clave ? QVariant(*clave) : QVariant());
            item->setText(2, RsCatalogo->text(QStringLiteral("director")).trimmed());
            item->setText(3, RsCatalogo->text(QStringLiteral("telefono")).trimmed());
            item->setText(4, RsCatalogo->text(QStringLiteral("correo")).trimmed());
            ProgBar->setValue(++n);
        }
        // Back to the first row for later readers of the set.
        RsCatalogo->moveFirst();
    }
    // Also after a failure, the list and the actions come back: a window left without them could
    // only be closed.
    EtEspere->hide();
    ProgBar->hide();
    LstBibliotecas->setEnabled(true);
    LstBibliotecas->show();
    ActivarAcciones();
    guardia.liberar();
    // Reported only after the window is unlocked and the list is back.
    if (e.isSet()) {
        dialogs().message(this, MsgIcon::Critical,
                          err::textoParaUsuario(err::ocurrio(err::kOcurrioErrorNum, e.number) +
                                                    QStringLiteral(" al leer la lista de bibliotecas."),
                                                e.description) +
                              kCrLf + QStringLiteral("[Rutina: ActualizarList]"));
    }
}

void FrmCatalogos::LstBibliotecas_Click() {
    mostrarFila(RsCatalogo.get());
}

void FrmCatalogos::LstBibliotecas_ColumnClick(int columna) {
    // Sorting moves whole items, so each key under kRolClave travels with its row.
    OrdenarListView(LstBibliotecas, columna);
}

QTreeWidgetItem* FrmCatalogos::itemSeleccionado() const {
    const auto sel = LstBibliotecas->selectedItems();
    // The list allows single selection, so at most one item comes back; nullptr when none is
    // selected.
    return sel.isEmpty() ? nullptr : sel.first();
}

QString FrmCatalogos::claveDe(const QTreeWidgetItem* item) {
    // Reads the raw key stored by ActualizarList; empty for a null item or a NULL key.
    return item != nullptr ? item->data(1, kRolClave).toString() : QString();
}

void FrmCatalogos::seleccionar(QTreeWidgetItem* item) {
    // Makes the item current and selected; with nullptr only the current item is cleared.
    LstBibliotecas->setCurrentItem(item);
    if (item != nullptr) {
        item->setSelected(true);
    }
}

// ---------------------------------------------------------------- editing

void FrmCatalogos::DesactivarAcciones() {
    // Paired with ActivarAcciones around the fill in ActualizarList; Cerrar is included.
    for (MyButton* b :
         {BtnBiblioNuevo, BtnBiblioModificar, BtnBiblioBorrar, BtnBiblioBuscar, BtnBiblioReporte, BtnCerrar}) {
        b->setEnabled(false);
    }
}

void FrmCatalogos::ActivarAcciones() {
    for (MyButton* b :
         {BtnBiblioNuevo, BtnBiblioModificar, BtnBiblioBorrar, BtnBiblioBuscar, BtnBiblioReporte, BtnCerrar}) {
        b->setEnabled(true);
    }
}

// The read-only state: rows, Guardar and Cancelar off, the five list actions on.
void FrmCatalogos::DesactivarBtnBibliotecas() {
    for (FilaCampo& f : m_filas) {
        f.TxtCampo->setEnabled(false);
        f.EtCampo->setEnabled(false);
        // Non-date pickers stay hidden, so only date pickers are switched.
        if (f.esFecha()) {
            f.DTPicker1->setEnabled(false);
        }
        // Nothing can be chosen for a record that cannot be edited.
        f.BtnExaminar->setEnabled(false);
    }
    BtnBiblioGrabar->setEnabled(false);
    BtnBiblioCancelar->setEnabled(false);
    EtCamposReq->setEnabled(false);
    for (MyButton* b : {BtnBiblioNuevo, BtnBiblioModificar, BtnBiblioBorrar, BtnBiblioBuscar, BtnBiblioReporte}) {
        b->setEnabled(true);
    }
}

void FrmCatalogos::ActivarBtnBibliotecas() {
    bool primeraFecha = true;
    const QDate hoy = QDate::currentDate();
    for (FilaCampo& f : m_filas) {
        f.TxtCampo->setEnabled(true);
        f.EtCampo->setEnabled(true);
        // Only for a new record: the first date row starts at today and every later date row a
        // year ahead. In Modificar the dates keep the shown record's values.
        if (!ModoModificar && f.esFecha()) {
            // A year on from 29 February is 28 February.
            f.DTPicker1->setDate(primeraFecha ? hoy : hoy.addYears(1));
            primeraFecha = false;
        }
        if (f.esFecha()) {
            f.DTPicker1->setEnabled(true);
        }
        // The box was just enabled, so every row's browse button is enabled; only photo rows show
        // theirs.
        f.BtnExaminar->setEnabled(f.TxtCampo->isEnabled());
    }
    BtnBiblioGrabar->setEnabled(true);
    BtnBiblioCancelar->setEnabled(true);
    EtCamposReq->setEnabled(true);
    for (MyButton* b : {BtnBiblioNuevo, BtnBiblioModificar, BtnBiblioBorrar, BtnBiblioBuscar, BtnBiblioReporte}) {
        b->setEnabled(false);
    }
    // The tab stays off while editing, so an opening cannot rebuild the rows under unsaved input.
    TabStrip1->setEnabled(false);
}

// Walks the required columns in order and stops at the first failure, with a message and its box's
// text selected. Dates fail at kSinFecha or an invalid date; integer and numeric columns fail when
// a visible box holds no number as esNumerico sees it; character varying fails when blank after
// trimming, except the column named analista. Columns of other types never fail.
bool FrmCatalogos::ValidarCamposRequeridos() {
    const int n = qMin(int(RsColumnas.size()), int(m_filas.size()));
    for (int k = 0; k < n; ++k) {
        const ColumnaCatalogo& c = RsColumnas[k];
        const FilaCampo& f = m_filas[size_t(k)];
        if (!c.requerido) {
            continue;
        }
        bool falla = false;
        if (c.tipo == QLatin1String("date")) {
            falla = f.DTPicker1->date() == kSinFecha || !f.DTPicker1->date().isValid();
        } else if (c.tipo == QLatin1String("smallint") || c.tipo == QLatin1String("integer") ||
                   c.tipo == QLatin1String("bigint") || c.tipo == QLatin1String("numeric")) {
            falla = !f.TxtCampo->isHidden() && !esNumerico(f.TxtCampo->text());
        } else if (c.tipo == QLatin1String("character varying")) {
            falla = f.TxtCampo->text().trimmed().isEmpty() && c.nombre != QLatin1String("analista");
        }
        if (falla) {
            dialogs().message(this, MsgIcon::Critical,
                              QStringLiteral("El campo \"") + f.EtCampo->text() +
                                  QStringLiteral("\" es obligatorio y no contiene un valor apropiado"));
            if (f.TxtCampo->isEnabled() && !f.TxtCampo->isHidden()) {
                // The text is selected only in a box that is enabled and not hidden, so date rows
                // get no selection.
                SeleccionarTexto(f.TxtCampo);
            }
            return false;
        }
    }
    return true;
}

void FrmCatalogos::BtnBiblioNuevo_Click() {
    // The dates are filled by ActivarBtnBibliotecas, which checks this flag.
    ModoModificar = false;
    for (FilaCampo& f : m_filas) {
        f.TxtCampo->clear();
        f.limitar();
    }
    LstBibliotecas->setEnabled(false);
    ActivarBtnBibliotecas();
    if (!m_filas.empty()) {
        // The first row holds the key that Guardar checks on insert.
        m_filas.front().TxtCampo->setFocus();
    }
}

void FrmCatalogos::BtnBiblioModificar_Click() {
    ModoModificar = true;
    // What the record holds now: only what the user changes is written.
    m_originales.clear();
    for (size_t k = 0; k < m_filas.size() && k < size_t(RsColumnas.size()); ++k) {
        m_originales.insert(RsColumnas[int(k)].nombre, m_filas[k].TxtCampo->text().trimmed());
    }
    LstBibliotecas->setEnabled(false);
    TabStrip1->setEnabled(false);
    ActivarBtnBibliotecas();
}

void FrmCatalogos::habilitarListaYPestana() {
    if (!LstBibliotecas->isEnabled()) {
        LstBibliotecas->setEnabled(true);
    }
    if (!TabStrip1->isEnabled()) {
        TabStrip1->setEnabled(true);
    }
}

// Formats the number and description through err::ocurrio under the error title.
void FrmCatalogos::mostrarError(qint64 numero, const QString& descripcion) {
    dialogs().message(this, MsgIcon::Critical, err::ocurrio(err::kOcurrioErrorNo, numero, {descripcion}),
                      MsgButtons::Ok, kTituloError);
}

void FrmCatalogos::errorServidor(const QString& queNoSeHizo, const QString& errorText) {
    dialogs().message(this, MsgIcon::Critical, err::textoParaUsuario(queNoSeHizo, errorText), MsgButtons::Ok,
                      kTituloError);
}

// Validates first, then either updates the selected record with the changed columns or inserts
// every row. On success it returns to read-only, refills the list, reselects and shows a record;
// on a failed write the rows stay editable so the values can be corrected.
void FrmCatalogos::BtnBiblioGrabar_Click() {
    if (!ValidarCamposRequeridos()) {
        return;
    }
    // 1-based position to reselect after the refill; only the update path changes it.
    int posicion = 1;
    if (ModoModificar) {
        // The columns the user changed, by name; the record by its own key.
        QTreeWidgetItem* item = itemSeleccionado();
        if (item == nullptr) {
            mostrarError(kSinSeleccion, QStringLiteral("No hay ningún registro seleccionado"));
            habilitarListaYPestana();
            return;
        }
        QVector<CambioCampo> cambios;
        // Only columns named in kColumnasModificables are considered, each written when its
        // trimmed text differs from the snapshot.
        for (const QString& columna : kColumnasModificables) {
            for (size_t k = 0; k < m_filas.size() && k < size_t(RsColumnas.size()); ++k) {
                const QString texto = m_filas[k].TxtCampo->text().trimmed();
                if (RsColumnas[int(k)].nombre == columna && texto != m_originales.value(columna)) {
                    cambios.push_back({columna, texto});
                }
            }
        }
        const QString sql = sentenciaModificar(cambios, claveDe(item));
        int filas = 0;
        QString error;
        bool ok = true;
        // An empty statement means nothing changed; no server call is made, and the record is
        // reported as modified.
        if (!sql.isEmpty()) {
            GuardiaVentana guardia(this);
            ok = conPlazos(kPlazosInteractivos, [&] { return ExecuteSQLaction(sql, filas, error); });
        }
        // Only a row that was there to change is reported as changed.
        if (ok && (sql.isEmpty() || filas > 0)) {
            // Taken before the refill. Example: editing the third item gives 3, and the third item
            // of the refilled list is selected, clamped by qBound to the list's size.
            posicion = LstBibliotecas->indexOfTopLevelItem(item) + 1;
            dialogs().message(this, MsgIcon::Information,
                              QStringLiteral("El registro se ha modificado satisfactoriamente!!!"));
        } else if (ok) {
            dialogs().message(this, MsgIcon::Critical, QStringLiteral("No se modificó ningún registro"));
        } else {
            dialogs().message(this, MsgIcon::Critical,
                              err::textoParaUsuario(QStringLiteral("No se modificó ningún registro"), error));
        }
    } else {
        const QString clave = m_filas.empty() ? QString() : m_filas.front().TxtCampo->text();
        // Checked before any write; on rejection the rows stay editable.
        if (valorNumerico(clave) > kClaveMaxima) {
            dialogs().message(this, MsgIcon::Critical,
                              QStringLiteral("El id de biblioteca es demasiado grande, cambie el") + kCrLf +
                                  QStringLiteral("número e inténtelo nuevamente"));
            return;
        }
        QVector<ValorCampo> valores;
        // One value per row in column order: dates from the picker, with kSinFecha sent as a null
        // QDate, and everything else as the box's raw text.
        for (const FilaCampo& f : m_filas) {
            ValorCampo v;
            v.esFecha = f.esFecha();
            if (v.esFecha) {
                v.fecha = f.DTPicker1->date() == kSinFecha ? QDate() : f.DTPicker1->date();
            } else {
                v.texto = f.TxtCampo->text();
            }
            valores.push_back(v);
        }
        db::DbError e;
        bool guardado = false;
        {
            GuardiaVentana guardia(this);
            guardado = conPlazos(kPlazosInteractivos, [&] { return InsertarRegistro(RsColumnas, valores, e); });
        }
        if (!guardado) {
            if (clasificarFalla(e) == FallaEscritura::ClaveDuplicada) {
                // The key column is named from the record set's first field, or from the first
                // column description when there is no set.
                const QString columna = RsCatalogo && RsCatalogo->fieldCount() > 0 ? RsCatalogo->column(0).name
                                                                                   : RsColumnas.value(0).nombre;
                dialogs().message(this, MsgIcon::Critical,
                                  QStringLiteral("Al parecer el campo clave \"") + columna +
                                      QStringLiteral("\" está duplicado, por favor verifique lo anterior e "
                                                     "inténtelo nuevamente"),
                                  MsgButtons::Ok, QStringLiteral("Error al agregar un nuevo registro"));
                if (!m_filas.empty()) {
                    SeleccionarTexto(m_filas.front().TxtCampo);
                }
            } else {
                errorServidor(QStringLiteral("No se guardó el registro."), e.description);
            }
            // The list and the tab come back, but Guardar stays on because the rows were not made
            // read-only.
            habilitarListaYPestana();
            return;
        }
        dialogs().message(this, MsgIcon::Information,
                          QStringLiteral("El registro ha sido guardado satisfactoriamente!!!"));
    }
    DesactivarBtnBibliotecas();
    ActualizarList();
    habilitarListaYPestana();
    const int total = LstBibliotecas->topLevelItemCount();
    // Only an update reselects by position; after an insert ModoModificar is already false.
    if (total > 0 && ModoModificar) {
        seleccionar(LstBibliotecas->topLevelItem(qBound(1, posicion, total) - 1));
        LstBibliotecas->setFocus();
        ModoModificar = false;
    }
    // After an insert the refill leaves nothing selected, so the first item is taken.
    if (itemSeleccionado() == nullptr && total > 0) {
        seleccionar(LstBibliotecas->topLevelItem(0)); // the list's own choice after a refill
    }
    // Reloads the boxes from the refreshed records.
    LstBibliotecas_Click();
}

void FrmCatalogos::BtnBiblioCancelar_Click() {
    // Asks only when the first row's box holds text. No keeps the edit going.
    if (!m_filas.empty() && !m_filas.front().TxtCampo->text().isEmpty()) {
        const QString pregunta = QStringLiteral("La información aún no es guardada") + kCrLf +
                                 QString(10, QLatin1Char(' ')) + QStringLiteral("¿ Desea cancelar ?");
        if (dialogs().message(this, MsgIcon::Question, pregunta, MsgButtons::YesNo) != MsgResult::Yes) {
            return;
        }
    }
    habilitarListaYPestana();
    DesactivarBtnBibliotecas();
    LstBibliotecas->setFocus();
    if (LstBibliotecas->topLevelItemCount() > 0) {
        seleccionar(LstBibliotecas->topLevelItem(0));
    }
    // Reloads the boxes from the records, dropping what was typed. ModoModificar is set again when
    // Nuevo or Modificar next starts an edit.
    LstBibliotecas_Click();
}

void FrmCatalogos::BtnBiblioBorrar_Click() {
    QTreeWidgetItem* item = itemSeleccionado();
    if (item == nullptr) {
        mostrarError(kSinSeleccion, QStringLiteral("No hay ningún registro seleccionado"));
        return;
    }
    // The record the question names, by its own key.
    const QString pregunta = QStringLiteral("Esta a punto de eliminar la Biblioteca \"") + item->text(0) +
                             QStringLiteral("\"") + kCrLf + QString(20, QLatin1Char(' ')) +
                             QStringLiteral(" ¿ Desea continuar ?");
    // The key is read before the question, from the item the question names.
    const QString clave = claveDe(item);
    // Enter answers No: a delete cannot be taken back.
    if (dialogs().message(this, MsgIcon::Question, pregunta, MsgButtons::YesNo, QString(), MsgResult::No) !=
        MsgResult::Yes) {
        return;
    }
    qint64 filas = 0;
    db::DbError e;
    bool borrado = false;
    {
        GuardiaVentana guardia(this);
        borrado = conPlazos(kPlazosInteractivos, [&] { return BorrarRegistro(clave, filas, e); });
    }
    if (!borrado) {
        // A referenced record gets its own message; any other failure goes through errorServidor.
        if (clasificarFalla(e) == FallaEscritura::Referenciado) {
            dialogs().message(this, MsgIcon::Critical,
                              QStringLiteral("Este registro no se puede eliminar debido a que tiene otros registros "
                                             "dependientes. Por favor, verifique ") +
                                  QStringLiteral(" que no tenga registros de escuela asociados"));
        } else {
            errorServidor(QStringLiteral("No se eliminó el registro."), e.description);
        }
        return;
    }
    // The command ran but deleted no row, so the list is left as it was.
    if (filas < 1) {
        dialogs().message(this, MsgIcon::Critical, QStringLiteral("No se eliminó ningún registro"));
        return;
    }
    // Refilled before the success message, so the message is shown over the updated list.
    ActualizarList();
    if (LstBibliotecas->topLevelItemCount() > 0) {
        seleccionar(LstBibliotecas->topLevelItem(0));
        LstBibliotecas_Click();
    }
    dialogs().message(this, MsgIcon::Information, QStringLiteral("El registro fue eliminado correctamente"));
}

void FrmCatalogos::BtnBiblioReporte_Click() {}

void FrmCatalogos::BtnCerrar_Click() {
    if (!TabStrip1->isEnabled()) {
        TabStrip1->setEnabled(true);
    }
    // With the search panel open, Cerrar only closes the panel.
    if (!PicBusquedas->isHidden()) {
        BtnCancelarSgte_Click();
        return;
    }
    if (!LstBibliotecas->isEnabled()) {
        LstBibliotecas->setEnabled(true);
    }
    // close() goes through QDialog's close handling, which calls reject below, so Form_Unload
    // runs.
    close();
}

void FrmCatalogos::BtnExaminar_Click(int fila) {
    // fila is 1-based; anything outside the rows is ignored.
    if (fila < 1 || size_t(fila) > m_filas.size()) {
        return;
    }
    // A picture to name, not a file to write: choosing an existing one asks nothing.
    const QString elegido =
        dialogs().saveFile(this, QStringLiteral("Guardar como"), m_archivoFoto,
                           QStringLiteral("Archivos jpg (*.jpg);;Archivos bmp (*.bmp);;Archivos gif (*.gif)"), false);
    // A cancelled dialog keeps the previous name, which is still written into the box and is empty
    // before any choice. The kept name is also the next dialog's starting path.
    if (!elegido.isEmpty()) {
        m_archivoFoto = elegido;
    }
    m_filas[size_t(fila - 1)].TxtCampo->setText(m_archivoFoto);
}

// ---------------------------------------------------------------- closing

bool FrmCatalogos::Form_Unload() {
    // The close box first closes the search panel, as its own cancel does.
    if (!PicBusquedas->isHidden()) {
        BtnCancelarSgte_Click();
        // false keeps the dialog open.
        return false;
    }
    RsCatalogo.reset();
    RsColumnas.clear();
    // Resetting this lets the next showEvent read the table again.
    m_abierto = false;
    return true;
}

void FrmCatalogos::reject() {
    // Escape and the close box land here. Nothing closes while GuardiaVentana holds the window
    // locked, or when Form_Unload only closed the search panel.
    if (GuardiaVentana::bloqueada(this) || !Form_Unload()) {
        return;
    }
    QDialog::reject();
}

// ---------------------------------------------------------------- search panel

void FrmCatalogos::BtnBiblioBuscar_Click() {
    TxtExpresion->clear();
    PicBusquedas->show();
    // Raised above the other children of the dialog.
    PicBusquedas->raise();
    TxtExpresion->setFocus();
    CmbCampos->clear();
    QTreeWidgetItem* cabecera = LstBibliotecas->headerItem();
    for (int c = 0; c < LstBibliotecas->columnCount(); ++c) {
        // Item data holds the 1-based column number; the search uses the combo's index, which is
        // the 0-based column.
        CmbCampos->addItem(cabecera->text(c), c + 1);
    }
    CmbCampos->setCurrentIndex(0);
    TabStrip1->setEnabled(false);
    // All seven action buttons go off; BtnCancelarSgte turns only the five list actions back on.
    for (MyButton* b : {BtnBiblioNuevo, BtnBiblioModificar, BtnBiblioBorrar, BtnBiblioGrabar, BtnBiblioCancelar,
                        BtnBiblioBuscar, BtnBiblioReporte}) {
        b->setEnabled(false);
    }
}

void FrmCatalogos::BtnBuscarSgte_Click() {
    if (TxtExpresion->text().isEmpty()) {
        dialogs().message(this, MsgIcon::Critical,
                          QStringLiteral("Por favor, introduzca información en el campo \"Expresión\""));
        TxtExpresion->setFocus();
        return;
    }
    // p is a 1-based position, 0 meaning not found. A partially checked box counts as whole-word
    // search.
    const int p = BuscarElementoList(LstBibliotecas, TxtExpresion->text(), CmbCampos->currentIndex(),
                                     ChkExacta->checkState() != Qt::Unchecked);
    if (p > 0) {
        seleccionar(LstBibliotecas->topLevelItem(p - 1));
        LstBibliotecas->setFocus();
        LstBibliotecas_Click();
    } else {
        dialogs().message(this, MsgIcon::Critical,
                          QStringLiteral("No se encontró el elemento de búsqueda, por favor intente nuevamente "
                                         "cambiando el parámetro de búsqueda"));
    }
}

// Scans the column from the item after the selected one to the end and returns the 1-based
// position of the first cell coincideCelda accepts, or 0. Example: with the third item selected,
// inicio is 4, the fourth item. Selection and current item are cleared in every case, so after a
// miss the next search starts at the first item, and the caller reselects a hit.
int FrmCatalogos::BuscarElementoList(QTreeWidget* Lv, const QString& Cadena, int nCol, bool bFraseCompleta) {
    int resultado = 0;
    if (Lv != nullptr) {
        const auto sel = Lv->selectedItems();
        const int inicio = sel.isEmpty() ? 1 : Lv->indexOfTopLevelItem(sel.first()) + 2;
        // From the start position to the end, no wrap-around; a column the list lacks finds nothing.
        if (nCol >= 0 && nCol < Lv->columnCount()) {
            for (int i = inicio; i <= Lv->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = Lv->topLevelItem(i - 1);
                if (coincideCelda(item->text(nCol), Cadena, bFraseCompleta)) {
                    resultado = i;
                    Lv->scrollToItem(item);
                    break;
                }
            }
        }
        Lv->clearSelection();
        Lv->setCurrentItem(nullptr);
    }
    return resultado;
}

void FrmCatalogos::BtnCancelarSgte_Click() {
    // Grabar and Cancelar stay as Buscar left them.
    for (MyButton* b : {BtnBiblioNuevo, BtnBiblioModificar, BtnBiblioBorrar, BtnBiblioBuscar, BtnBiblioReporte}) {
        b->setEnabled(true);
    }
    PicBusquedas->hide();
    if (!TabStrip1->isEnabled()) {
        TabStrip1->setEnabled(true);
    }
}

void FrmCatalogos::arrastrarBusqueda(QEvent* event) {
    // The filter passes only press and move events, both mouse events.
    auto* m = static_cast<QMouseEvent*>(event);
    const QPoint enVentana = mapFromGlobal(m->globalPosition().toPoint());
    if (event->type() == QEvent::MouseButtonPress) {
        // The press records the cursor's offset from the panel's top-left corner, in dialog
        // coordinates.
        m_inicioArrastre = enVentana - PicBusquedas->pos();
        return;
    }
    // Dragged by its title like a caption bar, inside the window.
    QPoint destino = enVentana - m_inicioArrastre;
    // Each move keeps that offset and clamps the panel inside the window. Example: an
    // 800-pixel-wide window and a 360-pixel panel keep x within 0..440. Without mouse tracking, Qt
    // delivers moves only while a button is held, so this only happens during a drag.
    destino.setX(qBound(0, destino.x(), qMax(0, width() - PicBusquedas->width())));
    destino.setY(qBound(0, destino.y(), qMax(0, height() - PicBusquedas->height())));
    PicBusquedas->move(destino);
}

// ---------------------------------------------------------------- key and mouse rules

bool FrmCatalogos::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type t = event->type();
    if (watched == LstBibliotecas) {
        if (t == QEvent::KeyRelease) {
            const int k = static_cast<QKeyEvent*>(event)->key();
            // On release, after the list has already moved its current item on the press, the new
            // item's record is shown. Returning false lets the list handle the key as usual.
            if ((k == Qt::Key_Up || k == Qt::Key_Down) && LstBibliotecas->topLevelItemCount() > 0) {
                LstBibliotecas_Click();
            }
        }
        return false;
    }
    if (watched == Label11) {
        if (t == QEvent::MouseButtonPress || t == QEvent::MouseMove) {
            arrastrarBusqueda(event);
        }
        return false;
    }
    if (watched == Label12) {
        if (t == QEvent::MouseButtonRelease) {
            BtnCancelarSgte_Click();
            // Consumed, so the label does nothing else with the click.
            return true;
        }
        return false;
    }
    if (watched == TxtExpresion) {
        if (t == QEvent::MouseButtonRelease) {
            // Deferred to the next event-loop turn so that the selection comes after the line edit
            // places the cursor for the click.
            QTimer::singleShot(0, TxtExpresion, [this] { SeleccionarTexto(TxtExpresion); });
        } else if (t == QEvent::KeyPress) {
            const int k = static_cast<QKeyEvent*>(event)->key();
            // Returning false below lets the line edit see Enter too.
            if (k == Qt::Key_Return || k == Qt::Key_Enter) {
                BtnBuscarSgte_Click();
            }
        }
        return false;
    }
    // The edit boxes are matched by pointer to their row, so each box is filtered with its own
    // column's numeric rules.
    for (FilaCampo& f : m_filas) {
        if (watched != f.TxtCampo) {
            continue;
        }
        QLineEdit* caja = f.TxtCampo;
        if (t == QEvent::FocusIn) {
            // After the click that gave the focus has placed the cursor.
            QTimer::singleShot(0, caja, [caja] {
                if (caja->isEnabled() && caja->hasFocus()) {
                    SeleccionarTexto(caja);
                }
            });
        } else if (t == QEvent::KeyPress) {
            // Typed characters only: shortcuts (a paste among them) pass unfiltered.
            const auto* k = static_cast<QKeyEvent*>(event);
            const QString texto = k->text();
            // Shift is not counted here, so shifted characters are still checked.
            const bool atajo = k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
            if (!atajo && texto.size() == 1 && texto.at(0).isPrint() &&
                !caracterPermitido(texto.at(0), f.numerico, f.soloEnteros)) {
                // true drops the keystroke before the box sees it.
                return true;
            }
        } else if (t == QEvent::FocusOut) {
            // Trimmed only when there is something to trim, which avoids a needless setText.
            if (caja->text() != caja->text().trimmed()) {
                caja->setText(caja->text().trimmed());
            }
        }
        return false;
    }
    // Objects this filter does not know go to QDialog's own handling.
    return QDialog::eventFilter(watched, event);
}

} // namespace v7
