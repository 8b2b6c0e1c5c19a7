// Every button of every window of V7Tools has a name that a screen reader says (and a keyboard user can
// look for): its caption, or for a picture button the accessible name it was given. Every text box, combo
// box, date box and list has one too: the label beside it, or the name it was given.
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

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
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

TEST(VentanasAccesibles, TheCheckFindsABoxOrListWithoutAName) {
    QWidget ventana;
    auto* etiqueta = new QLabel(QStringLiteral("Ruta:"), &ventana);
    auto* caja = new QLineEdit(&ventana);
    caja->setObjectName(QStringLiteral("TxtRuta"));
    auto* lista = new QTreeWidget(&ventana);
    lista->setObjectName(QStringLiteral("ListDatos"));
    EXPECT_EQ(ui::entradasSinNombre(&ventana), (QStringList{QStringLiteral("TxtRuta"), QStringLiteral("ListDatos")}));
    ui::rotular(etiqueta, caja);
    lista->setAccessibleName(QStringLiteral("Datos"));
    EXPECT_EQ(ui::entradasSinNombre(&ventana), QStringList());
    // A label elsewhere in the window is no caption a screen reader finds: the box is named after it.
    QWidget panel(&ventana);
    auto* otra = new QLineEdit(&panel);
    ui::rotular(etiqueta, otra);
    EXPECT_EQ(otra->accessibleName(), QStringLiteral("Ruta:"));
    EXPECT_EQ(ui::entradasSinNombre(&ventana), QStringList());
}

} // namespace
