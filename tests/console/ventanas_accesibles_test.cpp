// Every button of every window of V7Tools has a name that a screen reader says (and a keyboard user can
// look for): its caption, or for a picture button the accessible name it was given. Every text box, combo
// box, date box and list of any kind has one too, as the accessibility layer reports it: the label beside it,
// or the name it was given.
#include "accounts/FrmUsuarios.h"
#include "catalogues/FrmCatalogos.h"
#include "collection/frmActualizarAcervo.h"
#include "collection/frmMontarAcervo.h"
#include "collection/frmRestaurarAcervo.h"
#include "console/FrmInicio.h"
#include "console/FrmPermisosAcceso.h"
#include "console/FrmRutaTrabajo.h"
#include "console/FrmUsuariosConectados.h"
#include "console/frmGrabaReporte.h"
#include "console/frmModificaReporte.h"
#include "console/reportes.h"
#include "core/FrmIniciarSesion.h"
#include "maintenance/FrmBase.h"
#include "maintenance/FrmConfigRegional.h"
#include "maintenance/FrmProgTareas.h"
#include "maintenance/FrmResetBD.h"
#include "platform/construir_ui.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/v7_fixture.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTextEdit>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace v7;
using namespace v7::test;

namespace {

TEST(VentanasAccesibles, EveryButtonBoxAndListOfEveryWindowHasAName) {
    ServidorPreparado server;
    ASSERT_TRUE(server.iniciarSesion());
    ScriptedDialogs dialogs;
    // This server has no report templates: the two template windows say so once each.
    dialogs.answer(MsgResult::Ok).answer(MsgResult::Ok);
    UbicacionReporte ubicacion;
    struct Ventana {
        const char* nombre;
        std::function<std::unique_ptr<QWidget>()> crear;
    };
    FrmBase baseDeZona;
    const Ventana ventanas[] = {
        {"FrmIniciarSesion", [] { return std::make_unique<FrmIniciarSesion>(); }},
        {"FrmInicio", [] { return std::make_unique<FrmInicio>(); }},
        {"FrmPermisosAcceso", [] { return std::make_unique<FrmPermisosAcceso>(nullptr); }},
        {"FrmUsuariosConectados", [] { return std::make_unique<FrmUsuariosConectados>(); }},
        {"FrmRutaTrabajo", [] { return std::make_unique<FrmRutaTrabajo>(); }},
        {"frmGrabaReporte", [] { return std::make_unique<frmGrabaReporte>(); }},
        {"frmModificaReporte", [&] { return std::make_unique<frmModificaReporte>(ubicacion); }},
        {"FrmBase", [] { return std::make_unique<FrmBase>(); }},
        {"FrmConfigRegional", [&] { return std::make_unique<FrmConfigRegional>(baseDeZona); }},
        {"FrmResetBD", [] { return std::make_unique<FrmResetBD>(); }},
        {"FrmProgTareas", [] { return std::make_unique<FrmProgTareas>(); }},
        {"FrmUsuarios", [] { return std::make_unique<FrmUsuarios>(); }},
        {"FrmCatalogos", [] { return std::make_unique<FrmCatalogos>(); }},
        {"frmActualizarAcervo", [] { return std::make_unique<frmActualizarAcervo>(nullptr); }},
        {"frmMontarAcervo", [] { return std::make_unique<frmMontarAcervo>(); }},
        {"frmRestaurarAcervo", [] { return std::make_unique<frmRestaurarAcervo>(); }},
    };
    for (const Ventana& v : ventanas) {
        std::unique_ptr<QWidget> w = v.crear();
        ASSERT_TRUE(w) << v.nombre;
        // The catalogue editor builds one row of caption and box per column of the table when it opens.
        if (auto* catalogos = qobject_cast<FrmCatalogos*>(w.get())) {
            catalogos->TabStrip1_Click();
            EXPECT_GT(catalogos->findChildren<QLineEdit*>(QRegularExpression(QStringLiteral("^TxtCampo"))).size(), 3);
        }
        EXPECT_GT(w->findChildren<QAbstractButton*>().size(), 0) << v.nombre;
        EXPECT_EQ(ui::botonesSinNombre(w.get()), QStringList()) << v.nombre;
        EXPECT_EQ(ui::entradasSinNombre(w.get()), QStringList()) << v.nombre;
    }
    EXPECT_TRUE(dialogs.allAnswered()) << dialogs.texts().join(QLatin1Char('|')).toStdString();
}

// Each kind of box and list, as the accessibility layer names it: not at all; by a label whose buddy it is (which
// the layer reads for boxes, never for lists); by rotular, which names every kind.
TEST(VentanasAccesibles, TheCheckFindsEveryKindOfBoxOrListWithoutAName) {
    const struct {
        const char* tipo;
        std::function<QWidget*(QWidget*)> crear;
        bool lista;
    } casos[] = {
        {"QLineEdit", [](QWidget* p) { return new QLineEdit(p); }, false},
        {"QComboBox", [](QWidget* p) { return new QComboBox(p); }, false},
        {"QDateEdit", [](QWidget* p) { return new QDateEdit(p); }, false},
        {"QSpinBox", [](QWidget* p) { return new QSpinBox(p); }, false},
        {"QTextEdit", [](QWidget* p) { return new QTextEdit(p); }, false},
        {"QPlainTextEdit", [](QWidget* p) { return new QPlainTextEdit(p); }, false},
        {"QTreeWidget", [](QWidget* p) { return new QTreeWidget(p); }, true},
        {"QTreeView", [](QWidget* p) { return new QTreeView(p); }, true},
        {"QListWidget", [](QWidget* p) { return new QListWidget(p); }, true},
        {"QListView", [](QWidget* p) { return new QListView(p); }, true},
        {"QTableWidget", [](QWidget* p) { return new QTableWidget(2, 2, p); }, true},
        {"QTableView", [](QWidget* p) { return new QTableView(p); }, true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tipo);
        const QStringList suyo{QStringLiteral("Control")};
        QWidget ventana;
        auto* etiqueta = new QLabel(QStringLiteral("&Datos:"), &ventana);
        QWidget* control = c.crear(&ventana);
        control->setObjectName(suyo.first());
        EXPECT_EQ(ui::entradasSinNombre(&ventana), suyo);
        etiqueta->setBuddy(control);
        EXPECT_EQ(ui::entradasSinNombre(&ventana), c.lista ? suyo : QStringList());
        ui::rotular(etiqueta, control);
        EXPECT_EQ(ui::entradasSinNombre(&ventana), QStringList());
        // A label elsewhere in the window is no caption a screen reader finds: the control is named after it.
        QWidget panel(&ventana);
        QWidget* otro = c.crear(&panel);
        otro->setObjectName(QStringLiteral("Otro"));
        ui::rotular(etiqueta, otro);
        EXPECT_EQ(otro->accessibleName(), QStringLiteral("Datos:"));
        EXPECT_EQ(ui::entradasSinNombre(&ventana), QStringList());
    }
}

} // namespace
