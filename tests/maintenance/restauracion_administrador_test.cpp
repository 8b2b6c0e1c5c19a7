// Restore tests: an archive's Administrador comes back below a superuser, and can still manage the accounts of
// its groups from the staff window.
#include "accounts/FrmUsuarios.h"
#include "accounts/cuentas.h"
#include "tests/maintenance/restauracion_comun.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/ventanas.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <utility>

using namespace v7;
using namespace v7::test;

namespace {

const Login kAna{QStringLiteral("Ana Admin"), QStringLiteral("adm-2")};

// The staff window as the Administrador opens it: an account of Usuario-Nivel2 made through its form. Empty
// when all went well, else what was shown.
QString crearPorVentana() {
    ScriptedDialogs dialogos;
    FrmUsuarios w;
    w.show();
    if (!esperarHasta([&] { return w.activaciones() == 1; })) {
        return QStringLiteral("the staff window did not come up");
    }
    click(w, "OptCrearUsuario");
    for (const auto& [caja, texto] : {std::pair{"TxtLogin", "eva2"}, std::pair{"TxtContraseña", "e-2"},
                                      std::pair{"TxtConfirmar", "e-2"}, std::pair{"TxtNombre", "Eva"}}) {
        hijo<QLineEdit>(w, caja)->setText(QString::fromUtf8(texto));
    }
    auto* grupo = hijo<QComboBox>(w, "CmbGrupo");
    const int i = grupo->findText(QStringLiteral("Usuario-Nivel2"));
    grupo->setCurrentIndex(i);
    emit grupo->activated(i);
    if (!hijo<QCheckBox>(w, "ChkAdqui")->isChecked()) {
        click(w, "ChkAdqui");
    }
    dialogos.answer(MsgResult::Ok);
    click(w, "BtnUsuariosAceptar");
    const QStringList textos = dialogos.texts();
    return textos == QStringList{QStringLiteral("El usuario se ha grabado satisfactoriamente")}
               ? QString()
               : textos.join(QLatin1Char('|'));
}

// The staff window's work in an Administrador session: create (through the window), rename with a new password
// and group in one step, delete (through its routines). Empty when all went well, else the first message.
QString administrarComo(ServidorPreparado& server) {
    reiniciarSesion();
    if (!server.iniciarSesion(kAna)) {
        return QStringLiteral("no login as the Administrador");
    }
    sesion().TipoUsuario = QStringLiteral("administrador");
    if (const QString r = crearPorVentana(); !r.isEmpty()) {
        return r;
    }
    if (PgCluster::instance().scalar(QStringLiteral("SELECT pg_has_role('eva2', 'v7_usuario2', 'MEMBER')")) !=
        QLatin1String("t")) {
        return QStringLiteral("eva2 is not in v7_usuario2");
    }
    DatosCuenta d;
    d.login = QStringLiteral("eva2");
    d.contrasena = QStringLiteral("e-2");
    d.nombre = QStringLiteral("Eva");
    d.grupo = 4;
    const CuentaAnterior antes{d.login,
                               PgCluster::instance().scalar(
                                   QStringLiteral("SELECT idanalista FROM catalogos.analistas WHERE usuario = 'eva2'")),
                               4, true};
    d.login = QStringLiteral("fer2");
    d.contrasena = QStringLiteral("f-3");
    d.grupo = 3;
    if (const ResultadoCuenta r = ModificarCuenta(d, antes); !r.ok()) {
        return r.mensaje;
    }
    if (PgCluster::instance().scalar(QStringLiteral("SELECT pg_has_role('fer2', 'v7_usuario1', 'MEMBER')")) !=
        QLatin1String("t")) {
        return QStringLiteral("fer2 is not in v7_usuario1");
    }
    if (const ResultadoCuenta r = EliminarCuenta(d.login, kAna.usuario); !r.ok()) {
        return r.mensaje;
    }
    return QString();
}

// With the archive's roles file (which gives the login CREATEROLE back, as the source had it) and without one
// (the login made again from the staff table), the Administrador ends without CREATEROLE.
TEST_F(Restauracion, AnArchivesAdministradorComesBackBelowASuperuserAndStillManagesAccounts) {
    auto& c = PgCluster::instance();
    ASSERT_TRUE(
        c.psql(QStringLiteral("ALTER ROLE \"Ana Admin\" CREATEROLE; GRANT pg_read_server_files TO \"Ana Admin\";")));
    const QString conRoles = respaldar(QStringLiteral("con roles.zip"));
    const QString sinRoles = m_dir.file(QStringLiteral("sin roles.zip"));
    hacerZip(sinRoles, cambiar(miembros(conRoles), QStringLiteral("rolesv7.sql"), {}));
    for (const QString& archivo : {conRoles, sinRoles}) {
        SCOPED_TRACE(archivo.toStdString());
        reiniciarSesion();
        ASSERT_TRUE(m_server->iniciarSesion());
        sesion().BaseDatosValida = true;
        // What an older installation let it take for itself, too.
        ASSERT_TRUE(c.psql(
            QStringLiteral("ALTER ROLE \"Ana Admin\" CREATEROLE; GRANT pg_read_server_files TO \"Ana Admin\";")));
        const ResultadoRestauracion r = restaurar(archivo);
        ASSERT_TRUE(r.ok) << r.mensaje.texto.toStdString();
        EXPECT_EQ(c.scalar(QStringLiteral("SELECT rolcreaterole::text || pg_has_role(oid, 'v7_admin', "
                                          "'MEMBER')::text FROM pg_roles WHERE rolname = 'Ana Admin'")),
                  QStringLiteral("falsetrue"));
        EXPECT_EQ(c.scalar(QStringLiteral("SELECT count(*) FROM pg_auth_members m JOIN pg_roles r ON r.oid = "
                                          "m.roleid JOIN pg_roles u ON u.oid = m.member WHERE u.rolname = 'Ana "
                                          "Admin' AND r.rolname LIKE 'pg\\_%'")),
                  QStringLiteral("0"));
        EXPECT_EQ(administrarComo(*m_server), QString());
        EXPECT_EQ(c.scalar(QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname IN ('eva2', 'fer2')")),
                  QStringLiteral("0"));
    }
}

} // namespace
