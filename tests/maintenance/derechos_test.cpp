// An administrator's login (v7_admin, not a superuser) is told at once, before any question and before
// anything is written, that it may not compact, reset or restore the database, and who may.
#include "core/marca_restauracion.h"
#include "core/session.h"
#include "maintenance/FrmBase.h"
#include "maintenance/FrmResetBD.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/v7_fixture.h"
#include "tests/support/ventanas.h"

#include <QDir>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace v7;
using namespace v7::test;

namespace {

class Derechos : public ::testing::Test {
protected:
    void SetUp() override {
        m_server = std::make_unique<ServidorPreparado>();
        ASSERT_TRUE(PgCluster::instance().psql(
            QStringLiteral("INSERT INTO catalogos.usuarios (nombre) VALUES ('a'), ('b'), ('c');")));
        ASSERT_TRUE(m_server->iniciarSesion(kAdmin));
        sesion().BaseDatosValida = true;
    }
    void TearDown() override { m_server.reset(); }

    static QString usuarios() {
        return PgCluster::instance().scalar(QStringLiteral("SELECT count(*) FROM catalogos.usuarios"));
    }
    // The work folder's files: the scripts a compaction or a restore would write.
    static QStringList trabajo() { return QDir(sesion().RutaTemporal).entryList(QDir::Files | QDir::Hidden); }
    // The one box shown: a warning that names the login and says a superuser may.
    void unaNegativa(const QString& inicio) {
        ASSERT_EQ(m_dialogos.shown().size(), 1u) << m_dialogos.texts().join(QLatin1Char('|')).toStdString();
        const auto& d = m_dialogos.shown()[0];
        EXPECT_EQ(d.icon, MsgIcon::Warning);
        EXPECT_TRUE(d.text.startsWith(inicio + QStringLiteral(" con el usuario adm: "))) << d.text.toStdString();
        EXPECT_TRUE(d.text.endsWith(QStringLiteral("Inicie la sesión con un usuario Superusuario e inténtelo "
                                                   "nuevamente.")))
            << d.text.toStdString();
        EXPECT_TRUE(m_dialogos.allAnswered());
    }

    std::unique_ptr<ServidorPreparado> m_server;
    ScriptedDialogs m_dialogos;
};

TEST_F(Derechos, CompactionAndRestoreAreRefusedFirst) {
    FrmBase w;
    w.show();
    const QStringList antes = trabajo();

    hijo<QTabBar>(w, "TabAdmin")->setCurrentIndex(0);
    m_dialogos.answer(MsgResult::Ok);
    click(w, "BtnCompactar");
    unaNegativa(QStringLiteral("No se puede compactar la base de datos"));
    EXPECT_EQ(trabajo(), antes);
    EXPECT_TRUE(hijo(w, "BtnCompactar")->isEnabled());

    // Before the "Proceso crítico" question; no mark is left anywhere.
    m_dialogos.clear();
    hijo<QTabBar>(w, "TabAdmin")->setCurrentIndex(2);
    hijo<QLineEdit>(w, "TxtRutaRespaldo")->setText(QStringLiteral("/nonexistent/respaldo.zip"));
    m_dialogos.answer(MsgResult::Ok);
    click(w, "BtnMontar");
    unaNegativa(QStringLiteral("No se puede restaurar la base de datos"));
    EXPECT_EQ(trabajo(), antes);
    EXPECT_FALSE(leerMarcaRestauracion().has_value());
    EXPECT_TRUE(hijo(w, "BtnMontar")->isEnabled());
    EXPECT_EQ(usuarios(), QStringLiteral("3"));
}

TEST_F(Derechos, ResetIsRefusedBeforeItsQuestion) {
    FrmResetBD w;
    w.show();
    QTest::keyClicks(hijo<QLineEdit>(w, "TxtClave"), kAdmin.clave);
    m_dialogos.answer(MsgResult::Ok);
    click(w, "BtnAceptar");
    unaNegativa(QStringLiteral("No se puede reestablecer la base de datos"));
    EXPECT_EQ(usuarios(), QStringLiteral("3"));
    EXPECT_TRUE(hijo(w, "BtnAceptar")->isEnabled());
    EXPECT_TRUE(w.isVisible());
}

} // namespace
