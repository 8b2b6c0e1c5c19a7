// The staff window driven as the administrator drives it, with answered boxes, checked on the server.
#include "accounts/FrmUsuarios.h"
#include "console/FrmInicio.h"
#include "core/analistas.h"
#include "core/permisos.h"
#include "core/session.h"
#include "platform/db.h"
#include "tests/support/esperas.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/v7_fixture.h"
#include "tests/support/ventanas.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace v7;
using namespace v7::test;

namespace {

// Exact text of the box the window shows after a successful create; tests compare ultimo() to it
// whole, so any change of wording in the window fails every create check.
const QString kCreada = QStringLiteral("El usuario se ha grabado satisfactoriamente");
// Exact text of the box after a successful modify, compared whole in the same way.
const QString kModificada = QStringLiteral("El usuario se ha modificado correctamente");
// What the password and confirm boxes show for a displayed account instead of the stored password;
// comprobar expects it in TxtContraseña and the display test expects it in TxtConfirmar.
const QString kMascara = QStringLiteral("********");
// Object names of the module check boxes, in the order of the ModulosAnalista elements: entry i is
// read and set as element i by modulosVentana and ponerModulos, so reordering the names silently
// swaps modules in every check.
const char* const kModulos[] = {"ChkAdqui",      "ChkPrestamo", "ChkConsulta",
                                "ChkInventario", "ChkAnalisis", "ChkServicios"};
// Captions beside the module boxes, indexed like kModulos; ponerModulos clicks these rather than
// the boxes, so a toggle also proves that each caption is wired to its own box.
const char* const kEtiquetasModulos[] = {"EtAdqui",      "EtPrestamo", "EtConsulta",
                                         "EtInventario", "EtAnalisis", "EtServicios"};

// Logins the tests create; roles outlive the database, so each test starts without them.
const QStringList kLoginsPrueba = {
    QStringLiteral("ana_super"), QStringLiteral("beto_admin"),  QStringLiteral("caro1"),    QStringLiteral("carolina"),
    QStringLiteral("dani2"),     QStringLiteral("otra_app"),    QStringLiteral("eva1"),     QStringLiteral("fer1"),
    QStringLiteral("gil2"),      QStringLiteral("Ana.María-2"), QStringLiteral("nuevo_adm")};

// The server's view of one login.
struct Cuenta {
    // Set only when the role query returned exactly five fields, that is when the login exists in
    // pg_roles.
    bool existe = false;
    bool superusuario = false;
    bool creaRoles = false;
    // Whether the role may log in; comprobar requires it for every account the window made.
    bool entra = false; // LOGIN
    // Holds "infinity" for an account without expiry, which comprobar checks against the
    // Indefinido box.
    QString vigencia;   // rolvaliduntil as text, "NULL" for none
    // Empty when the login belongs to no group, because the subquery coalesces a NULL aggregate to
    // ''.
    QString grupos;     // the groups it is a member of, sorted, comma-separated
    // Counted separately from the fields below, so two rows for one login show up here as 2 even
    // though the fields then stay at their defaults.
    int filas = 0;      // staff rows
    QString nombre;
    // Stays -1 when no single staff row was read, so it never matches a real library id by
    // accident.
    qint64 biblioteca = -1;
    // Filled by leerClave from the clave column; tests compare its contrasena with the typed
    // password and its codigo with the group's code.
    TextoPermiso permiso; // the row's clave, descrambled
    ModulosAnalista modulos{};
};

// Reads a login's role attributes, group memberships and staff row straight from the server
// through psql, independent of anything the window shows. Each query's one output line is split on
// '|', and a field set is used only when it has the expected count, so missing or duplicated rows
// leave the defaults.
Cuenta leerCuenta(const QString& login) {
    auto& pg = PgCluster::instance();
    // Doubles single quotes so the login stays inside the SQL literal; a login a'b becomes a''b.
    // Every later query uses this escaped copy.
    const QString l = QString(login).replace(QLatin1Char('\''), QStringLiteral("''"));
    Cuenta c;
    QString out;
    // One query returns the three role flags, the expiry as text and the sorted, comma-joined
    // group names; EXPECT_TRUE lets the read continue on failure, and the empty output then leaves
    // existe false.
    EXPECT_TRUE(pg.psql(QStringLiteral("SELECT rolsuper, rolcreaterole, rolcanlogin, coalesce(rolvaliduntil::text, "
                                       "'NULL'), (SELECT coalesce(string_agg(g.rolname, ',' ORDER BY g.rolname), '') "
                                       "FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid WHERE m.member = "
                                       "r.oid) FROM pg_roles r WHERE rolname = '%1'")
                            .arg(l),
                        &out));
    // psql prints one row as fields separated by '|'. With no row, the empty output splits into a
    // single empty piece, so size is 1 and the account stays as not existing.
    const QStringList rol = out.trimmed().split(QLatin1Char('|'));
    if (rol.size() == 5) {
        c.existe = true;
        // psql prints booleans as t and f, so anything other than t reads as false.
        c.superusuario = rol[0] == QLatin1String("t");
        c.creaRoles = rol[1] == QLatin1String("t");
        c.entra = rol[2] == QLatin1String("t");
        c.vigencia = rol[3];
        c.grupos = rol[4];
    }
    // scalar gives the count as text; toInt turns it into the number of staff rows for this login.
    c.filas = pg.scalar(QStringLiteral("SELECT count(*) FROM catalogos.analistas WHERE usuario = '%1'").arg(l)).toInt();
    out.clear();
    EXPECT_TRUE(pg.psql(
        QStringLiteral("SELECT nombre, idbiblioteca, clave FROM catalogos.analistas WHERE usuario = '%1'").arg(l),
        &out));
    // With exactly one row the output splits into three pieces. Two rows give two lines, which
    // split into five pieces (the newline sits inside one piece), so size is not 3 and the
    // defaults stay; filas then shows the duplicate.
    const QStringList fila = out.trimmed().split(QLatin1Char('|'));
    if (fila.size() == 3) {
        c.nombre = fila[0];
        c.biblioteca = fila[1].toLongLong();
        // The same clave text is decoded twice: once for the password and group code, once for the
        // module flags.
        c.permiso = leerClave(fila[2], false);
        c.modulos = LeerModulos(fila[2]);
    }
    return c;
}

// Everything of a login and its rows that an action could change, as one text.
QString huella(const QString& login) {
    // Builds one comparable text from everything an action could change: the role's attributes and
    // password hash from pg_authid, its group names, each of its staff rows as row text ordered by
    // idanalista, and the staff table's total count, joined by " | ". Tests compare two calls to
    // prove nothing changed, or take sections 0 to 2 to ignore the total count, which other
    // accounts alter.
    return PgCluster::instance().scalar(
        QStringLiteral("SELECT concat_ws(' | ', (SELECT row(rolsuper, rolcreaterole, rolcanlogin, rolvaliduntil, "
                       "rolpassword)::text FROM pg_authid WHERE rolname = '%1'), (SELECT string_agg(g.rolname, ',' "
                       "ORDER BY g.rolname) FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid JOIN "
                       "pg_roles u ON u.oid = m.member WHERE u.rolname = '%1'), (SELECT string_agg(a::text, ',' "
                       "ORDER BY idanalista) FROM catalogos.analistas a WHERE usuario = '%1'), (SELECT count(*) "
                       "FROM catalogos.analistas))")
            .arg(login));
}

// Opens a fresh connection as the given login and password and closes it at once. The result is
// true only if the server accepted that password, which proves the role's stored password and not
// only the copy in the staff row.
bool puedeEntrar(const QString& login, const QString& contrasena) {
    db::Connection con;
    con.setConnectionString(PgCluster::instance().connectionString(login, contrasena));
    db::DbError e;
    const bool ok = con.open(e);
    con.close();
    return ok;
}

// What a screen reader calls a control.
QString nombreAccesible(QWidget* w) {
    // An empty name is returned when Qt gives no accessible interface for the widget, so the
    // caller's isEmpty check then fails.
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
    return i != nullptr ? i->text(QAccessible::Name) : QString();
}

// Each test starts on a freshly prepared server with three libraries and a session of kJefe; the
// window is built only by abrir, so a test can change the database before it first comes up.
class Usuarios : public ::testing::Test {
protected:
    void SetUp() override {
        // The prepared server is created first; the role cleanup below then runs against it.
        m_server = std::make_unique<ServidorPreparado>();
        auto& pg = PgCluster::instance();
        QString drop = QStringLiteral("DO $$DECLARE r text; BEGIN FOREACH r IN ARRAY ARRAY['%1'] LOOP "
                                      "IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = r) THEN "
                                      "EXECUTE format('DROP OWNED BY %I', r); EXECUTE format('DROP ROLE %I', r); "
                                      "END IF; END LOOP; END$$;")
                           .arg(kLoginsPrueba.join(QStringLiteral("','")));
        // Runs in the postgres database rather than the application's.
        ASSERT_TRUE(pg.psql(drop, nullptr, QStringLiteral("postgres")));
        // Ids 1, 2 and 3 are relied on later: Sur is checked as library 3, and in the display test
        // usr1's library 2 shows as Norte.
        ASSERT_TRUE(pg.psql(QStringLiteral(
            "INSERT INTO catalogos.bibliotecas (idbiblioteca, nombre) VALUES (1, 'Central'), (2, 'Norte'), "
            "(3, 'Sur');")));
        // Most tests act as this superuser login; tests of other sessions switch with sesionDe.
        ASSERT_TRUE(m_server->iniciarSesion(kJefe));
    }
    // The window goes first, then the session, then the server, so the window is never left
    // holding a session whose server is gone.
    void TearDown() override {
        m_ventana.reset();
        reiniciarSesion();
        m_server.reset();
    }

    // Shows the window and waits until it has come up.
    void abrir() {
        // The callback is what the window runs for its libraries editor; it counts each call and
        // runs m_enCatalogos, letting a test change the catalogue while the editor would be open.
        m_ventana = std::make_unique<FrmUsuarios>([this](QWidget*) {
            ++m_catalogos;
            if (m_enCatalogos) {
                m_enCatalogos();
            }
        });
        // Showing the window starts its first activation, which loads the list and may set up the
        // groups.
        m_ventana->show();
        // activaciones counts finished activations, so waiting for 1 waits for the loading to end;
        // a time-out fails the test here instead of letting later steps read a half-filled form.
        ASSERT_TRUE(esperarHasta([this] { return m_ventana->activaciones() == 1; }));
    }

    FrmUsuarios& w() { return *m_ventana; }
    // Finds a child of the window by object name and type through hijo; the other accessors are
    // fixed names through it.
    template <typename T = QWidget> T* c(const char* name) { return hijo<T>(*m_ventana, name); }
    QLineEdit* caja(const char* name) { return c<QLineEdit>(name); }
    QTreeWidget* lista() { return c<QTreeWidget>("ListUsuarios"); }
    QComboBox* grupo() { return c<QComboBox>("CmbGrupo"); }
    QComboBox* biblioteca() { return c<QComboBox>("CmbBibliotecas"); }
    QCheckBox* indefinido() { return c<QCheckBox>("ChkIndefinido"); }

    // Clears the box and types the text key by key, so key filters and change handlers run as they
    // do for a user; tests that call setText instead pass around the key filter, as a paste would.
    void escribir(const char* name, const QString& text) {
        QLineEdit* b = caja(name);
        b->clear();
        QTest::keyClicks(b, text);
    }
    // The administrator's own choice of a group.
    void elegirGrupo(const QString& caption) {
        // The group is found by its caption; the ASSERT only returns from this helper, so the test
        // goes on after a failure.
        const int i = grupo()->findText(caption);
        ASSERT_GE(i, 0) << caption.toStdString();
        // setCurrentIndex alone does not emit activated, which Qt sends only for a user's choice;
        // the window reacts to activated (modules, Indefinido), so the signal is emitted by hand.
        grupo()->setCurrentIndex(i);
        emit grupo()->activated(i);
    }
    void elegirBiblioteca(const QString& caption) {
        const int i = biblioteca()->findText(caption);
        ASSERT_GE(i, 0) << caption.toStdString();
        biblioteca()->setCurrentIndex(i);
    }
    void ponerModulos(const ModulosAnalista& m) {
        // A click toggles a box, so only boxes that differ from the wanted flag are clicked; a
        // checked box wanted clear gets one click, a matching one none.
        for (int i = 0; i < kModulosAnalista; ++i) {
            if (c<QCheckBox>(kModulos[i])->isChecked() != m[i]) {
                click(w(), kEtiquetasModulos[i]); // through the caption
            }
        }
    }
    ModulosAnalista modulosVentana() {
        ModulosAnalista m{};
        for (int i = 0; i < kModulosAnalista; ++i) {
            m[i] = c<QCheckBox>(kModulos[i])->isChecked();
        }
        return m;
    }
    void ponerVigencia(std::optional<QDate> fecha) {
        // Indefinido checked means no expiry, so it must end checked exactly when fecha is empty;
        // a click is needed only while its state equals fecha.has_value().
        if (indefinido()->isChecked() == fecha.has_value()) {
            click(w(), "EtIndefinido");
        }
        // The date is set after the box is settled, since the display test shows DtpVigencia
        // disabled while Indefinido is checked.
        if (fecha) {
            c<QDateEdit>("DtpVigencia")->setDate(*fecha);
        }
    }
    QTreeWidgetItem* fila(const QString& login) {
        // Matches the login exactly in column 0 and takes the first match; nullptr when the
        // account is not listed.
        const auto items = lista()->findItems(login, Qt::MatchExactly, 0);
        return items.isEmpty() ? nullptr : items.first();
    }
    void seleccionar(const QString& login) {
        QTreeWidgetItem* item = fila(login);
        ASSERT_NE(item, nullptr) << login.toStdString();
        // Scrolling first keeps the item's rectangle inside the viewport, so the click below lands
        // on the item and not beside it.
        lista()->scrollToItem(item);
        QTest::mouseClick(lista()->viewport(), Qt::LeftButton, {}, lista()->visualItemRect(item).center());
        // A click does not always select: in modify mode the window keeps the edited row, so this
        // check is what tells a selection from an ignored click.
        ASSERT_EQ(lista()->currentItem(), item);
    }
    void aceptar() { click(w(), "BtnUsuariosAceptar"); }
    // The text of the last box shown, or an empty text when none has been shown.
    QString ultimo() const { return m_dialogos.shown().empty() ? QString() : m_dialogos.shown().back().text; }

    // One account as the create form takes it; an empty nombre makes crear type "Nombre de "
    // followed by the login.
    struct Alta {
        QString login;
        QString contrasena;
        QString caption;
        std::optional<QDate> vigencia; // none: no expiry
        ModulosAnalista modulos;
        QString biblioteca;
        QString nombre;
    };
    // Fills the create form and accepts it; the outcome box is answered.
    void crear(const Alta& a) {
        // The create option is clicked before any box is filled, since entering create mode
        // empties the form.
        click(w(), "OptCrearUsuario");
        ASSERT_TRUE(c<QRadioButton>("OptCrearUsuario")->isChecked());
        escribir("TxtNombre", a.nombre.isEmpty() ? QStringLiteral("Nombre de ") + a.login : a.nombre);
        escribir("TxtLogin", a.login);
        escribir("TxtContraseña", a.contrasena);
        escribir("TxtConfirmar", a.contrasena);
        elegirGrupo(a.caption);
        ponerVigencia(a.vigencia);
        ponerModulos(a.modulos);
        elegirBiblioteca(a.biblioteca);
        // The answer is queued before accepting because the outcome box is modal; ScriptedDialogs
        // answers it in place of a user.
        m_dialogos.answer(MsgResult::Ok);
        aceptar();
    }
    void modificar(const QString& login) {
        // The row is selected before entering modify mode, since once in that mode clicks on other
        // rows do not select them.
        seleccionar(login);
        click(w(), "OptModificarUsuario");
        ASSERT_TRUE(c<QRadioButton>("OptModificarUsuario")->isChecked());
    }

    // The selected account as the window shows it is the account on the server.
    void comprobar(const QString& login, const QString& contrasena, bool probarEntrada = false) {
        SCOPED_TRACE(login.toStdString());
        seleccionar(login);
        EXPECT_EQ(caja("TxtLogin")->text(), login);
        EXPECT_EQ(caja("TxtContraseña")->text(), kMascara);
        const Cuenta s = leerCuenta(login);
        ASSERT_TRUE(s.existe);
        EXPECT_EQ(s.filas, 1);
        // The combo's item data is the group number; NombreGrupo turns it into the name of the
        // group role the login must belong to, which is also the only group listed in grupos.
        const int g = grupo()->currentData().toInt();
        EXPECT_EQ(s.grupos, NombreGrupo(g));
        EXPECT_EQ(s.superusuario, g == 1);
        EXPECT_EQ(s.creaRoles, g == 1); // an Administrador's login changes accounts without CREATEROLE
        EXPECT_TRUE(s.entra);
        // A checked Indefinido must be an expiry of infinity on the server and the text Indefinida
        // in the list's second column.
        if (indefinido()->isChecked()) {
            EXPECT_EQ(s.vigencia, QStringLiteral("infinity"));
            EXPECT_EQ(fila(login)->text(1), QStringLiteral("Indefinida"));
        } else {
            const QDate d = c<QDateEdit>("DtpVigencia")->date();
            // rolvaliduntil text carries time and zone after the date, so only its ISO date
            // beginning is compared; the list shows the date as dd/MM/yyyy with a midnight time.
            EXPECT_TRUE(s.vigencia.startsWith(d.toString(Qt::ISODate))) << s.vigencia.toStdString();
            EXPECT_EQ(fila(login)->text(1), d.toString(QStringLiteral("dd/MM/yyyy")) + QStringLiteral(" 00:00:00"));
        }
        EXPECT_EQ(s.nombre, caja("TxtNombre")->text());
        EXPECT_EQ(s.biblioteca, biblioteca()->currentData().toLongLong());
        EXPECT_EQ(s.modulos, modulosVentana());
        // The staff row keeps the password readable, so it must equal the one typed; a test whose
        // row held none passes an empty text.
        EXPECT_EQ(s.permiso.contrasena, contrasena);
        EXPECT_EQ(s.permiso.codigo, codigoGrupo(NombreGrupo(g)));
        if (probarEntrada) {
            // A real connection proves the server's password too, not only the staff row's copy.
            EXPECT_TRUE(puedeEntrar(login, contrasena));
        }
    }

    // The window closed, and the session of another login (its class as the login gives it).
    void sesionDe(const Login& login, const QString& clase) {
        // The window is destroyed before the session is reset, as in TearDown; TipoUsuario is set
        // by hand to the class that login would have.
        m_ventana.reset();
        reiniciarSesion();
        ASSERT_TRUE(m_server->iniciarSesion(login));
        sesion().TipoUsuario = clase;
    }

    // One account's whole life through the form: created in the group of that caption, then renamed to nuevo with
    // another password, name, modules and grupoNuevo in one acceptance, then deleted; each step checked on the server.
    void cicloDeCuenta(const QString& login, const QString& caption, const QString& nuevo, const QString& grupoNuevo) {
        // Created with an expiry, two modules and library Norte, so the rename below has expiry,
        // library and modules to keep or change.
        crear({login,
               QStringLiteral("e-1"),
               caption,
               QDate(2031, 5, 2),
               {true, false, true, false, false, false},
               QStringLiteral("Norte"),
               {}});
        // ASSERT stops the helper here, so a failed create does not cascade into failures of the
        // rename and the delete.
        ASSERT_EQ(ultimo(), kCreada);
        comprobar(login, QStringLiteral("e-1"), true);

        modificar(login);
        escribir("TxtLogin", nuevo);
        escribir("TxtContraseña", QStringLiteral("f-2"));
        escribir("TxtConfirmar", QStringLiteral("f-2"));
        escribir("TxtNombre", QStringLiteral("Nombre de ") + nuevo);
        elegirGrupo(grupoNuevo);
        ponerModulos(ModulosAnalista{false, true, false, false, false, false});
        // One Ok for the outcome box; the rename, new password, name, group and modules all go in
        // this single acceptance.
        m_dialogos.answer(MsgResult::Ok);
        aceptar();
        ASSERT_EQ(ultimo(), kModificada);
        // The old login must be gone: the rename changes the one role rather than leaving a copy
        // behind.
        EXPECT_FALSE(leerCuenta(login).existe);
        comprobar(nuevo, QStringLiteral("f-2"), true);
        EXPECT_EQ(grupo()->currentText(), grupoNuevo);
        EXPECT_EQ(caja("TxtNombre")->text(), QStringLiteral("Nombre de ") + nuevo);

        seleccionar(nuevo);
        click(w(), "OptEliminarUsuario");
        // Two answers in order: Yes to the confirmation question, then Ok to the outcome box.
        m_dialogos.answer(MsgResult::Yes).answer(MsgResult::Ok);
        aceptar();
        // The message has a space inside each quote mark around the login.
        EXPECT_EQ(ultimo(), QStringLiteral("El usuario \" ") + nuevo +
                                QStringLiteral(" \" ha sido eliminado de la base de datos"));
        const Cuenta borrada = leerCuenta(nuevo);
        EXPECT_FALSE(borrada.existe);
        EXPECT_EQ(borrada.filas, 0);
    }

    std::unique_ptr<ServidorPreparado> m_server;
    ScriptedDialogs m_dialogos;
    std::unique_ptr<FrmUsuarios> m_ventana;
    int m_catalogos = 0;
    std::function<void()> m_enCatalogos;
};

TEST_F(Usuarios, TheWholeLifeOfAnAccount) {
    abrir();
    // Opening as the superuser must raise no box at all; on failure the shown texts are printed.
    EXPECT_TRUE(m_dialogos.shown().empty()) << m_dialogos.texts().join(QLatin1Char('\n')).toStdString();
    const ModulosAnalista todos{true, true, true, true, true, true};
    // Passwords with a quote, a backslash and shell characters travel as they are.
    const Alta altas[] = {
        {QStringLiteral("ana_super"),
         QStringLiteral("a'S;$(x)\\1"),
         QStringLiteral("Superusuario"),
         std::nullopt,
         todos,
         QStringLiteral("Central"),
         {}},
        {QStringLiteral("beto_admin"),
         QStringLiteral("b-Cl4ve"),
         QStringLiteral("Administrador"),
         std::nullopt,
         {true, false, true, false, false, false},
         QStringLiteral("[Sin definir]"),
         {}},
        {QStringLiteral("caro1"),
         QStringLiteral("c'1 x"),
         QStringLiteral("Usuario-Nivel1"),
         QDate(2031, 3, 15),
         {false, true, false, true, false, false},
         QStringLiteral("Norte"),
         QStringLiteral("Carolina O'Neil")},
        {QStringLiteral("dani2"),
         QStringLiteral("d2"),
         QStringLiteral("Usuario-Nivel2"),
         QDate(2032, 7, 1),
         {false, false, false, false, false, true},
         QStringLiteral("Sur"),
         {}},
    };
    // Each account of the table goes through crear, then is checked through the window and the
    // server and logged into.
    for (const Alta& a : altas) {
        SCOPED_TRACE(a.login.toStdString());
        crear(a);
        EXPECT_EQ(ultimo(), kCreada);
        EXPECT_EQ(m_dialogos.shown().back().icon, MsgIcon::Information);
        // After a create the window is back in its view state: no option chosen and the login box
        // disabled.
        EXPECT_FALSE(c<QRadioButton>("OptCrearUsuario")->isChecked());
        EXPECT_FALSE(caja("TxtLogin")->isEnabled());
        comprobar(a.login, a.contrasena, true);
    }
    // The "[Sin definir]" choice is stored as library 0.
    EXPECT_EQ(leerCuenta(QStringLiteral("beto_admin")).biblioteca, 0); // "[Sin definir]"
    // The count label must match the rows listed after the four creations.
    EXPECT_EQ(c<QLabel>("EtNoUsuarios")->text(), QString::number(lista()->topLevelItemCount()));

    QString clave = QStringLiteral("c'1 x");
    {
        SCOPED_TRACE("a rename must give the password again");
        // A rename without the password typed again is refused with a box, the modify mode stays,
        // and the old login still exists; the same acceptance with the password typed then
        // succeeds.
        modificar(QStringLiteral("caro1"));
        escribir("TxtLogin", QStringLiteral("carolina"));
        m_dialogos.answer(MsgResult::Ok);
        aceptar();
        EXPECT_TRUE(ultimo().startsWith(QStringLiteral("Para cambiar el nombre de usuario"))) << ultimo().toStdString();
        EXPECT_TRUE(c<QRadioButton>("OptModificarUsuario")->isChecked());
        EXPECT_TRUE(leerCuenta(QStringLiteral("caro1")).existe);
        escribir("TxtContraseña", clave);
        escribir("TxtConfirmar", clave);
        m_dialogos.answer(MsgResult::Ok);
        aceptar();
        EXPECT_EQ(ultimo(), kModificada);
        EXPECT_FALSE(leerCuenta(QStringLiteral("caro1")).existe);
        comprobar(QStringLiteral("carolina"), clave, true);
        // Only the name changed: the expiry is the one set at creation.
        EXPECT_TRUE(leerCuenta(QStringLiteral("carolina")).vigencia.startsWith(QStringLiteral("2031-03-15")));
    }
    {
        SCOPED_TRACE("a change without retyping keeps the password and the expiry");
        modificar(QStringLiteral("carolina"));
        // Only the name changes; the password boxes keep their mask, and the stored password and
        // expiry must stay as they were.
        escribir("TxtNombre", QStringLiteral("Carolina Ruiz"));
        m_dialogos.answer(MsgResult::Ok);
        aceptar();
        EXPECT_EQ(ultimo(), kModificada);
        comprobar(QStringLiteral("carolina"), clave, true);
        EXPECT_TRUE(leerCuenta(QStringLiteral("carolina")).vigencia.startsWith(QStringLiteral("2031-03-15")));
    }
    {
        SCOPED_TRACE("password");
        modificar(QStringLiteral("carolina"));
        // Characters the client library prepares before it logs in: a no-break space, a soft hyphen, compatibility
        // forms.
        const QString nueva = QStringLiteral("Nu3va'clave\u00A0\u00BD\u00AD\u00AA");
        escribir("TxtContraseña", nueva);
        escribir("TxtConfirmar", nueva);
        m_dialogos.answer(MsgResult::Ok);
        aceptar();
        EXPECT_EQ(ultimo(), kModificada);
        comprobar(QStringLiteral("carolina"), nueva, true);
        EXPECT_FALSE(puedeEntrar(QStringLiteral("carolina"), clave));
        // Later checks use the new password.
        clave = nueva;
    }
    // Every switch direction: up to administrator and superuser, down to level 2, across to level 1.
    for (const char* destino : {"Administrador", "Superusuario", "Usuario-Nivel2", "Usuario-Nivel1", "Superusuario",
                                "Administrador", "Usuario-Nivel2"}) {
        SCOPED_TRACE(destino);
        modificar(QStringLiteral("carolina"));
        const bool indefinidaAntes = indefinido()->isChecked();
        elegirGrupo(QString::fromUtf8(destino));
        // The second group chosen means no expiry, also while changing an account; any other leaves it alone.
        EXPECT_EQ(indefinido()->isChecked(), indefinidaAntes || grupo()->currentIndex() == 1);
        m_dialogos.answer(MsgResult::Ok);
        aceptar();
        EXPECT_EQ(ultimo(), kModificada);
        comprobar(QStringLiteral("carolina"), clave);
        EXPECT_EQ(grupo()->currentText(), QString::fromUtf8(destino));
    }
    {
        SCOPED_TRACE("library, modules and expiry");
        modificar(QStringLiteral("carolina"));
        elegirBiblioteca(QStringLiteral("Sur"));
        ponerModulos({true, false, false, false, true, true});
        // No expiry is chosen here, checked below as infinity on the server; library Sur is
        // checked as id 3.
        ponerVigencia(std::nullopt);
        m_dialogos.answer(MsgResult::Ok);
        aceptar();
        EXPECT_EQ(ultimo(), kModificada);
        comprobar(QStringLiteral("carolina"), clave);
        EXPECT_EQ(leerCuenta(QStringLiteral("carolina")).biblioteca, 3);
        EXPECT_EQ(leerCuenta(QStringLiteral("carolina")).vigencia, QStringLiteral("infinity"));

        modificar(QStringLiteral("carolina"));
        // A date set again after Indefinido, so the change back from no expiry is also sent.
        ponerVigencia(QDate(2033, 1, 31));
        m_dialogos.answer(MsgResult::Ok);
        aceptar();
        comprobar(QStringLiteral("carolina"), clave, true);
    }
    {
        SCOPED_TRACE("delete, declined then confirmed");
        // Fingerprint taken before the declined delete, to show that No changes nothing.
        const QString antes = huella(QStringLiteral("carolina"));
        seleccionar(QStringLiteral("carolina"));
        click(w(), "OptEliminarUsuario");
        // In delete mode the form is read only but Aceptar is enabled.
        EXPECT_FALSE(caja("TxtLogin")->isEnabled());
        EXPECT_TRUE(c("BtnUsuariosAceptar")->isEnabled());
        m_dialogos.answer(MsgResult::No);
        aceptar();
        // The question asked before deleting is a Yes/No box with a question icon.
        EXPECT_EQ(m_dialogos.shown().back().buttons, MsgButtons::YesNo);
        EXPECT_EQ(m_dialogos.shown().back().icon, MsgIcon::Question);
        EXPECT_EQ(huella(QStringLiteral("carolina")), antes);
        // Answering No leaves delete mode.
        EXPECT_FALSE(c<QRadioButton>("OptEliminarUsuario")->isChecked());

        seleccionar(QStringLiteral("carolina"));
        click(w(), "OptEliminarUsuario");
        // Yes to the question, Ok to the outcome box.
        m_dialogos.answer(MsgResult::Yes).answer(MsgResult::Ok);
        aceptar();
        EXPECT_EQ(ultimo(), QStringLiteral("El usuario \" carolina \" ha sido eliminado de la base de datos"));
        const Cuenta s = leerCuenta(QStringLiteral("carolina"));
        EXPECT_FALSE(s.existe);
        EXPECT_EQ(s.filas, 0);
        EXPECT_EQ(fila(QStringLiteral("carolina")), nullptr);
        // The deleted role's password no longer opens a connection.
        EXPECT_FALSE(puedeEntrar(QStringLiteral("carolina"), clave));
    }
    // Every queued answer was used, so each expected box did appear.
    EXPECT_TRUE(m_dialogos.allAnswered());
}

TEST_F(Usuarios, AFailureHalfwayLeavesRolesAndRowsAsTheyWere) {
    auto& pg = PgCluster::instance();
    // Another application's role, a name the staff table refuses, a row that others refer to.
    ASSERT_TRUE(pg.psql(QStringLiteral("CREATE ROLE otra_app NOLOGIN;"
                                       "ALTER TABLE catalogos.analistas ADD CONSTRAINT sin_rechazo CHECK (nombre <> "
                                       "'RECHAZADO');"
                                       "CREATE TABLE public.asignaciones (idanalista integer REFERENCES "
                                       "catalogos.analistas (idanalista));")));
    abrir();
    crear({QStringLiteral("eva1"),
           QStringLiteral("e-1"),
           QStringLiteral("Usuario-Nivel1"),
           QDate(2030, 6, 1),
           {true, false, false, false, false, false},
           QStringLiteral("Norte"),
           {}});
    ASSERT_EQ(ultimo(), kCreada);
    // Snapshots before the failures; at the end eva1's fingerprint and the staff count must equal
    // them.
    const QString eva = huella(QStringLiteral("eva1"));
    const QString otra = huella(QStringLiteral("otra_app"));
    const QString filas = pg.scalar(QStringLiteral("SELECT count(*) FROM catalogos.analistas"));

    {
        SCOPED_TRACE("create over another application's role");
        // The login already exists as another application's role, so the create fails with the
        // server's detail and that role stays exactly as it was.
        crear({QStringLiteral("otra_app"),
               QStringLiteral("x"),
               QStringLiteral("Usuario-Nivel2"),
               std::nullopt,
               {true, false, false, false, false, false},
               QStringLiteral("Sur"),
               {}});
        EXPECT_TRUE(ultimo().startsWith(QStringLiteral("No se creo el usuario\r\n"))) << ultimo().toStdString();
        EXPECT_TRUE(ultimo().contains(QStringLiteral("Detalle del servidor: "))) << ultimo().toStdString();
        EXPECT_EQ(huella(QStringLiteral("otra_app")), otra); // still there, untouched
    }
    {
        SCOPED_TRACE("create whose staff row is refused");
        // The role can be made but its staff row is refused by the CHECK; the login must not
        // remain, so role and row are undone together.
        crear({QStringLiteral("fer1"),
               QStringLiteral("f"),
               QStringLiteral("Administrador"),
               std::nullopt,
               {true, false, false, false, false, false},
               QStringLiteral("Sur"),
               QStringLiteral("RECHAZADO")});
        EXPECT_TRUE(ultimo().startsWith(QStringLiteral("No se grabo el registro en la tabla de analistas\r\n")))
            << ultimo().toStdString();
        EXPECT_FALSE(leerCuenta(QStringLiteral("fer1")).existe);
    }
    {
        SCOPED_TRACE("rename onto another application's role");
        // Renaming onto an existing role fails; the form keeps the mode and the typed login so the
        // user can correct it, and Cancelar then leaves.
        modificar(QStringLiteral("eva1"));
        escribir("TxtLogin", QStringLiteral("otra_app"));
        escribir("TxtContraseña", QStringLiteral("nueva"));
        escribir("TxtConfirmar", QStringLiteral("nueva"));
        elegirGrupo(QStringLiteral("Administrador"));
        m_dialogos.answer(MsgResult::Ok);
        aceptar();
        EXPECT_TRUE(ultimo().startsWith(QStringLiteral("No se logró cambiar el nombre de usuario.\r\n")))
            << ultimo().toStdString();
        // The text is longer than its fixed opening, so the server's own message follows it.
        EXPECT_GT(ultimo().size(), 45); // the server's text follows
        // The mode and the form stay for a correction.
        EXPECT_TRUE(c<QRadioButton>("OptModificarUsuario")->isChecked());
        EXPECT_EQ(caja("TxtLogin")->text(), QStringLiteral("otra_app"));
        click(w(), "BtnCancelar");
    }
    {
        SCOPED_TRACE("change whose staff row is refused");
        modificar(QStringLiteral("eva1"));
        escribir("TxtContraseña", QStringLiteral("nueva"));
        escribir("TxtConfirmar", QStringLiteral("nueva"));
        // The name the CHECK refuses, together with a new password, a group change and no expiry.
        escribir("TxtNombre", QStringLiteral("RECHAZADO"));
        elegirGrupo(QStringLiteral("Superusuario"));
        ponerVigencia(std::nullopt);
        m_dialogos.answer(MsgResult::Ok);
        aceptar();
        EXPECT_TRUE(ultimo().startsWith(
            QStringLiteral("Ocurrió un error al intentar cambiar los valores en la tabla analistas\r\n")))
            << ultimo().toStdString();
        // Unlike a failed rename, a refused row leaves modify mode.
        EXPECT_FALSE(c<QRadioButton>("OptModificarUsuario")->isChecked());
        // The old password still logs in, so the password change was undone along with the refused
        // row.
        EXPECT_TRUE(puedeEntrar(QStringLiteral("eva1"), QStringLiteral("e-1")));
    }
    {
        SCOPED_TRACE("delete of a row that others refer to");
        // A row referring to eva1's staff row makes its deletion fail on the foreign key.
        ASSERT_TRUE(pg.psql(QStringLiteral("INSERT INTO public.asignaciones SELECT idanalista FROM "
                                           "catalogos.analistas WHERE usuario = 'eva1';")));
        seleccionar(QStringLiteral("eva1"));
        click(w(), "OptEliminarUsuario");
        m_dialogos.answer(MsgResult::Yes).answer(MsgResult::Ok);
        aceptar();
        EXPECT_TRUE(ultimo().startsWith(QStringLiteral("No se logró eliminar el usuario de la tabla Analistas\r\n")))
            << ultimo().toStdString();
        EXPECT_TRUE(ultimo().contains(QStringLiteral("Detalle del servidor: "))) << ultimo().toStdString();
        // The referring row is removed so the next case fails only for its own reason.
        ASSERT_TRUE(pg.psql(QStringLiteral("DELETE FROM public.asignaciones;")));
    }
    {
        SCOPED_TRACE("delete of a login that owns objects in another database");
        // A table owned by eva1 in the postgres database keeps the role from being dropped after
        // its staff row would be gone; the row must then be kept and the message must name the
        // login.
        ASSERT_TRUE(
            pg.psql(QStringLiteral("CREATE TABLE tabla_de_eva (id int); ALTER TABLE tabla_de_eva OWNER TO eva1;"),
                    nullptr, QStringLiteral("postgres")));
        seleccionar(QStringLiteral("eva1"));
        click(w(), "OptEliminarUsuario");
        m_dialogos.answer(MsgResult::Yes).answer(MsgResult::Ok);
        aceptar();
        EXPECT_TRUE(ultimo().startsWith(QStringLiteral("No se logró eliminar el usuario de la tabla del sistema\r\n")))
            << ultimo().toStdString();
        EXPECT_TRUE(ultimo().contains(QStringLiteral("eva1"))) << ultimo().toStdString();
        ASSERT_TRUE(pg.psql(QStringLiteral("DROP TABLE tabla_de_eva;"), nullptr, QStringLiteral("postgres")));
    }
    // After all five failures eva1 is exactly as created and the staff table has its earlier
    // count.
    EXPECT_EQ(huella(QStringLiteral("eva1")), eva);
    EXPECT_EQ(pg.scalar(QStringLiteral("SELECT count(*) FROM catalogos.analistas")), filas);
    EXPECT_TRUE(m_dialogos.allAnswered());
}

TEST_F(Usuarios, LoginsAndPasswordsThatAreRefused) {
    abrir();
    const QString pw = QStringLiteral("pw");
    const struct {
        const char* caso;
        QString login;
        QString contrasena;
        const char* mensaje;
    } cases[] = {
        {"a quote", QStringLiteral("o'brien"), pw, "El nombre de usuario solo puede contener"},
        {"a space", QStringLiteral("ana maria"), pw, "El nombre de usuario solo puede contener"},
        {"a double quote", QStringLiteral("a\"b"), pw, "El nombre de usuario solo puede contener"},
        {"nothing", QString(), pw, "Es necesario proporcionar un nombre de usuario"},
        {"pasted letters outside A-Z", QStringLiteral("ñandú"), pw, "El nombre de usuario solo puede contener"},
        {"a quote that would widen a look-up", QStringLiteral("x' OR '1'='1"), pw, "El nombre de usuario solo puede"},
        // The import's own logins and the server's roles keep these beginnings.
        {"the load logins' prefix", QStringLiteral("v7_carga_ana"), pw,
         "El nombre de usuario no puede comenzar con \"v7_carga_\": ese prefijo está reservado"},
        {"the server's prefix", QStringLiteral("PG_monitor2"), pw,
         "El nombre de usuario no puede comenzar con \"pg_\""},
        // What the server would cut, so that the staff row would name no login.
        {"64 characters", QString(64, QLatin1Char('x')), pw,
         "El nombre de usuario no puede tener más de 63 caracteres; el que escribió tiene 64."},
        // What the staff row cannot keep: the row would hold "?" and a restore would give another password.
        {"a Polish letter", QStringLiteral("gil2"), QStringLiteral("łódź"),
         "La contraseña contiene el carácter \"ł\", que no se puede guardar"},
        {"a Greek letter", QStringLiteral("gil2"), QStringLiteral("clave-Ω"),
         "La contraseña contiene el carácter \"Ω\", que no se puede guardar"},
    };
    auto& pg = PgCluster::instance();
    const QString roles = pg.scalar(QStringLiteral("SELECT count(*) FROM pg_roles"));
    const QString filas = pg.scalar(QStringLiteral("SELECT count(*) FROM catalogos.analistas"));
    // Each case sets the boxes with setText, bypassing the key filter as a paste would, and must
    // get exactly one critical box while staying in create mode.
    for (const auto& caso : cases) {
        SCOPED_TRACE(caso.caso);
        click(w(), "OptCrearUsuario");
        caja("TxtContraseña")->setText(caso.contrasena);
        caja("TxtConfirmar")->setText(caso.contrasena);
        ponerModulos({true, false, false, false, false, false});
        caja("TxtLogin")->setText(caso.login); // as a paste puts it, past the key filter
        // Boxes of earlier cases are forgotten, so the count below covers this case alone.
        m_dialogos.clear();
        m_dialogos.answer(MsgResult::Ok);
        aceptar();
        ASSERT_EQ(m_dialogos.shown().size(), 1u);
        EXPECT_TRUE(ultimo().startsWith(QString::fromUtf8(caso.mensaje))) << ultimo().toStdString();
        EXPECT_EQ(m_dialogos.shown().back().icon, MsgIcon::Critical);
        EXPECT_TRUE(c<QRadioButton>("OptCrearUsuario")->isChecked());
    }
    // No refused case created a role or a staff row.
    EXPECT_EQ(pg.scalar(QStringLiteral("SELECT count(*) FROM pg_roles")), roles);
    EXPECT_EQ(pg.scalar(QStringLiteral("SELECT count(*) FROM catalogos.analistas")), filas);

    // Typed keys outside the allowed set are dropped; a paste that holds one is refused whole.
    escribir("TxtLogin", QStringLiteral("a b'_1\"-"));
    QTest::sendKeyEvent(QTest::Click, caja("TxtLogin"), Qt::Key_Ntilde, QStringLiteral("ñ"), Qt::NoModifier);
    EXPECT_EQ(caja("TxtLogin")->text(), QStringLiteral("ab_1"));
    // A paste holding a space is refused whole, leaving ab_1; a paste of allowed characters is
    // appended, giving ab_1Z9.
    QGuiApplication::clipboard()->setText(QStringLiteral("x y"));
    QTest::keyClick(caja("TxtLogin"), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(caja("TxtLogin")->text(), QStringLiteral("ab_1"));
    QGuiApplication::clipboard()->setText(QStringLiteral("Z9"));
    QTest::keyClick(caja("TxtLogin"), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(caja("TxtLogin")->text(), QStringLiteral("ab_1Z9"));
}

TEST_F(Usuarios, RecordDisplayModesAndInputRules) {
    // adm: a first staff row (five flags) of a library that is not listed; usr1: an expiry.
    bool ok = false;
    // A clave built with the first analyst's module flags; the comment above says five, and the
    // check below expects the first five modules on and the last off.
    const QString cinco = componerClave(kAdmin.clave, QStringLiteral("101"), kModulosPrimerAnalista, &ok);
    ASSERT_TRUE(ok);
    // adm gets a library id missing from the catalogue, usr1 gets library 2 and an expiry, so both
    // display paths are shown.
    ASSERT_TRUE(PgCluster::instance().psql(
        QStringLiteral("UPDATE catalogos.analistas SET clave = '%1', idbiblioteca = 99 WHERE usuario = 'adm';"
                       "UPDATE catalogos.analistas SET idbiblioteca = 2 WHERE usuario = 'usr1';"
                       "ALTER ROLE usr1 VALID UNTIL '2030-02-03';")
            .arg(cinco)));
    abrir();
    // The label counts the accounts listed on opening: adm, jefe and usr1.
    EXPECT_EQ(c<QLabel>("EtNoUsuarios")->text(), QStringLiteral("3"));

    seleccionar(QStringLiteral("adm"));
    EXPECT_EQ(modulosVentana(), (ModulosAnalista{true, true, true, true, true, false}));
    // An id missing from the catalogue is shown with its number and a note instead of being
    // dropped.
    EXPECT_EQ(biblioteca()->currentText(), QStringLiteral("Biblioteca 99 (no está en el catálogo)"));
    EXPECT_EQ(grupo()->currentText(), QStringLiteral("Administrador"));
    EXPECT_EQ(caja("TxtConfirmar")->text(), kMascara);
    // adm has no expiry, so Indefinido is checked.
    EXPECT_TRUE(indefinido()->isChecked());
    seleccionar(QStringLiteral("usr1"));
    EXPECT_EQ(fila(QStringLiteral("usr1"))->text(1), QStringLiteral("03/02/2030 00:00:00"));
    EXPECT_FALSE(indefinido()->isChecked());
    EXPECT_EQ(c<QDateEdit>("DtpVigencia")->date(), QDate(2030, 2, 3));
    EXPECT_EQ(biblioteca()->currentText(), QStringLiteral("Norte"));
    // Showing a record keeps the login box disabled.
    EXPECT_FALSE(caja("TxtLogin")->isEnabled()); // the view state

    // Create mode: empty boxes, no module although the first group is selected; rows clicked meanwhile
    // change nothing.
    click(w(), "EtCrearUsuario");
    EXPECT_TRUE(c<QRadioButton>("OptCrearUsuario")->isChecked());
    EXPECT_TRUE(caja("TxtLogin")->text().isEmpty());
    // Create mode selects the first group yet ticks no module; choosing it through activated does,
    // as shown below.
    EXPECT_EQ(grupo()->currentIndex(), 0);
    EXPECT_EQ(modulosVentana(), ModulosAnalista{});
    EXPECT_EQ(QApplication::focusWidget(), caja("TxtLogin"));
    // Tab follows the form from the login box down.
    QStringList tabulador{QApplication::focusWidget()->objectName()};
    // Five Tab presses from the login box give six names in the expected order.
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        tabulador << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(tabulador,
              (QStringList{QStringLiteral("TxtLogin"), QStringLiteral("TxtContraseña"), QStringLiteral("TxtConfirmar"),
                           QStringLiteral("TxtNombre"), QStringLiteral("CmbGrupo"), QStringLiteral("CmbBibliotecas")}));
    // In create mode selecting a row does not load it into the form, so the login box stays empty.
    seleccionar(QStringLiteral("adm"));
    EXPECT_TRUE(caja("TxtLogin")->text().isEmpty());
    // The first group again ticks every module; the second ticks "Indefinido" and locks the date.
    emit grupo()->activated(0);
    EXPECT_EQ(modulosVentana(), (ModulosAnalista{true, true, true, true, true, true}));
    // Indefinido is cleared first so that its ticking by the second group can be seen.
    indefinido()->setChecked(false);
    elegirGrupo(grupo()->itemText(1));
    EXPECT_EQ(modulosVentana(), ModulosAnalista{});
    EXPECT_TRUE(indefinido()->isChecked());
    EXPECT_FALSE(c("DtpVigencia")->isEnabled());
    // The caption toggles the box, which enables the date again.
    click(w(), "EtIndefinido");
    EXPECT_FALSE(indefinido()->isChecked());
    EXPECT_TRUE(c("DtpVigencia")->isEnabled());

    // Keys: Enter moves on from the login and password boxes, not from the name box; braces are refused.
    caja("TxtLogin")->setFocus();
    // Both Return and Enter move on from the login and password boxes; the name box keeps the
    // focus on Return.
    QTest::keyClick(caja("TxtLogin"), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), caja("TxtContraseña"));
    QTest::keyClick(caja("TxtContraseña"), Qt::Key_Enter);
    EXPECT_EQ(QApplication::focusWidget(), caja("TxtConfirmar"));
    escribir("TxtConfirmar", QStringLiteral("ab"));
    m_dialogos.clear();
    m_dialogos.answer(MsgResult::Ok);
    // A brace is refused with a box, and the text stays as it was.
    QTest::keyClicks(caja("TxtConfirmar"), QStringLiteral("{"));
    EXPECT_EQ(m_dialogos.texts(), QStringList{QStringLiteral("Caracter no válido, favor de ingresar otro")});
    EXPECT_EQ(caja("TxtConfirmar")->text(), QStringLiteral("ab"));
    caja("TxtNombre")->setFocus();
    QTest::keyClick(caja("TxtNombre"), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), caja("TxtNombre"));

    // Modify mode entered from create mode shows the selected account, not the create form.
    click(w(), "OptModificarUsuario");
    EXPECT_EQ(caja("TxtLogin")->text(), QStringLiteral("adm"));
    EXPECT_EQ(caja("TxtContraseña")->text(), kMascara);
    EXPECT_TRUE(indefinido()->isChecked()); // listed "Indefinida"
    EXPECT_TRUE(caja("TxtLogin")->isEnabled());

    // Cancel: the view state and the row again.
    click(w(), "BtnCancelar");
    EXPECT_FALSE(c<QRadioButton>("OptModificarUsuario")->isChecked());
    EXPECT_FALSE(caja("TxtLogin")->isEnabled());
    EXPECT_FALSE(c("BtnUsuariosAceptar")->isEnabled());
    EXPECT_EQ(caja("TxtLogin")->text(), QStringLiteral("adm"));

    // Navigation by display order, and sorting by a column's text.
    click(w(), "BtnPrimero");
    const QString primero = lista()->currentItem()->text(0);
    // Anterior on the first row stays there and loads it; Siguiente on the last row stays as well.
    click(w(), "BtnAnterior");
    EXPECT_EQ(lista()->currentItem()->text(0), primero);
    EXPECT_EQ(caja("TxtLogin")->text(), primero);
    click(w(), "BtnFinal");
    const QString ultimoListado = lista()->currentItem()->text(0);
    click(w(), "BtnSiguiente");
    EXPECT_EQ(lista()->currentItem()->text(0), ultimoListado);
    auto orden = [this] {
        QStringList l;
        for (int i = 0; i < lista()->topLevelItemCount(); ++i) {
            l << lista()->topLevelItem(i)->text(0);
        }
        return l;
    };
    // The first click on the login column sorts descending, the second ascending.
    emit lista()->header()->sectionClicked(0);
    EXPECT_EQ(orden(), (QStringList{QStringLiteral("usr1"), QStringLiteral("jefe"), QStringLiteral("adm")}));
    emit lista()->header()->sectionClicked(0);
    EXPECT_EQ(orden(), (QStringList{QStringLiteral("adm"), QStringLiteral("jefe"), QStringLiteral("usr1")}));
    emit lista()->header()->sectionClicked(1); // ascending by the validity text
    EXPECT_EQ(orden().first(), QStringLiteral("usr1"));
}

TEST_F(Usuarios, TheLibrariesEditorReturnsToTheFormBeingEdited) {
    abrir();
    // A half-edited modify form whose group, date and modules must survive the trip to the
    // libraries editor.
    modificar(QStringLiteral("usr1"));
    elegirGrupo(QStringLiteral("Usuario-Nivel2"));
    ponerVigencia(QDate(2034, 5, 6));
    ponerModulos({false, false, true, false, false, false});
    // Runs while the editor would be open, adding a library the window must list afterwards.
    m_enCatalogos = [] {
        ASSERT_TRUE(PgCluster::instance().psql(
            QStringLiteral("INSERT INTO catalogos.bibliotecas (idbiblioteca, nombre) VALUES (4, 'Oriente');")));
    };
    click(w(), "BtnBibliotecas");
    EXPECT_EQ(m_catalogos, 1);
    // Returning from the editor counts as a second activation, which reloads the libraries but
    // keeps the form, mode and choices.
    EXPECT_EQ(w().activaciones(), 2);
    EXPECT_GE(biblioteca()->findText(QStringLiteral("Oriente")), 0);
    EXPECT_TRUE(c<QRadioButton>("OptModificarUsuario")->isChecked());
    EXPECT_EQ(grupo()->currentText(), QStringLiteral("Usuario-Nivel2"));
    EXPECT_EQ(c<QDateEdit>("DtpVigencia")->date(), QDate(2034, 5, 6));
    EXPECT_EQ(modulosVentana(), (ModulosAnalista{false, false, true, false, false, false}));
    elegirBiblioteca(QStringLiteral("Oriente"));
    m_dialogos.answer(MsgResult::Ok);
    aceptar();
    EXPECT_EQ(ultimo(), kModificada);
    // The fixture's row held no readable password, so an empty text is expected in the clave.
    comprobar(QStringLiteral("usr1"), QString()); // the fixture's row held no readable password
    EXPECT_EQ(leerCuenta(QStringLiteral("usr1")).biblioteca, 4);
    // Only the modify outcome box was shown; a failure prints all texts shown.
    EXPECT_TRUE(m_dialogos.shown().size() == 1u) << m_dialogos.texts().join(QLatin1Char('\n')).toStdString();
}

TEST_F(Usuarios, AnAdministratorNeverSeesTheSuperuserGroup) {
    // Rights an installed server gives the administrators' group.
    ASSERT_TRUE(PgCluster::instance().psql(QStringLiteral(
        "DO $$DECLARE s text; BEGIN FOREACH s IN ARRAY ARRAY['adquis','analisis','catalogos','config_veliro',"
        "'consultas_biblioteca','indizados','inventarios','metadata','prestamo','retroalimentacion','servicios'] "
        "LOOP EXECUTE format('GRANT USAGE ON SCHEMA %I TO v7_super, v7_admin, v7_usuario1, v7_usuario2', s); "
        "EXECUTE format('GRANT ALL ON ALL SEQUENCES IN SCHEMA %I TO v7_admin', s); END LOOP; END$$;")));
    // The installation's superuser made the staff rows private when it first set the groups up.
    ASSERT_EQ(ProtegerAnalistas(), QString());
    reiniciarSesion();
    ASSERT_TRUE(m_server->iniciarSesion(kAdmin));
    // The session becomes the administrator's, with the class that login would get.
    sesion().TipoUsuario = QStringLiteral("administrador");
    abrir();
    EXPECT_TRUE(m_dialogos.shown().empty()) << m_dialogos.texts().join(QLatin1Char('\n')).toStdString();
    // Only three groups are offered, and no account in the superusers' group is listed.
    EXPECT_EQ(grupo()->findText(QStringLiteral("Superusuario")), -1);
    EXPECT_EQ(grupo()->count(), 3);
    EXPECT_EQ(fila(kJefe.usuario), nullptr); // a member of v7_super
    EXPECT_NE(fila(kAdmin.usuario), nullptr);
}

// An administrator, whose session may not name the superuser attribute, creates an account, changes its name and
// group in one acceptance, moves it down again, and deletes it; the superuser's row stays out of its reach.
TEST_F(Usuarios, AnAdministratorCreatesChangesAndDeletesAnAccount) {
    // The rights an installation gives the administrators' group on every table; the superuser's window then
    // sets the groups up and keeps the staff rows private.
    ASSERT_TRUE(PgCluster::instance().psql(QStringLiteral(
        "DO $$DECLARE s text; BEGIN FOREACH s IN ARRAY ARRAY['adquis','analisis','catalogos','config_veliro',"
        "'consultas_biblioteca','indizados','inventarios','metadata','prestamo','retroalimentacion','servicios'] "
        "LOOP EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA %I TO v7_admin', s); "
        "END LOOP; END$$;")));
    abrir();
    // Fingerprint of the superuser's login taken through its own window, compared at the end
    // without the staff count.
    const QString filaJefe = huella(kJefe.usuario);
    sesionDe(kAdmin, QStringLiteral("administrador"));
    abrir();
    EXPECT_TRUE(m_dialogos.shown().empty()) << m_dialogos.texts().join(QLatin1Char('\n')).toStdString();

    // An account of each group it manages: created, given a new login, password, name and group in one
    // "Aceptar", deleted.
    const struct {
        const char* login;
        const char* grupo;
        const char* nuevo;
        const char* grupoNuevo;
    } cuentas[] = {
        {"eva1", "Usuario-Nivel1", "fer1", "Administrador"},
        {"gil2", "Usuario-Nivel2", "hugo2", "Usuario-Nivel1"},
        {"ines3", "Administrador", "juan3", "Usuario-Nivel2"},
    };
    // Three accounts, one per group the administrator manages, each moved to a different group in
    // its rename.
    for (const auto& k : cuentas) {
        SCOPED_TRACE(k.login);
        cicloDeCuenta(QString::fromLatin1(k.login), QString::fromLatin1(k.grupo), QString::fromLatin1(k.nuevo),
                      QString::fromLatin1(k.grupoNuevo));
    }
    // Only the first three sections are compared: role attributes, groups and rows, not the
    // table's count.
    EXPECT_EQ(huella(kJefe.usuario).section(QStringLiteral(" | "), 0, 2),
              filaJefe.section(QStringLiteral(" | "), 0, 2));
    EXPECT_TRUE(m_dialogos.allAnswered());
}

// On a database without the staff groups (nor the account functions), the superuser's window sets the groups up
// and with them what a superuser's login prepares: the Administrador it then makes creates, changes and deletes an
// account through the window at once, without another superuser login.
TEST_F(Usuarios, TheFirstSetUpLetsTheAdministradorItMakesManageAccountsAtOnce) {
    // Removes the account function, its owner role and all four group roles, so the window's first
    // opening must create them again.
    ASSERT_TRUE(PgCluster::instance().psql(QStringLiteral(
        "DROP FUNCTION config_veliro.v7_cuenta_con_fila(text); DROP OWNED BY v7_gestor_cuentas; DROP ROLE "
        "v7_gestor_cuentas; DROP OWNED BY v7_super, v7_admin, v7_usuario1, v7_usuario2; DROP ROLE v7_super, "
        "v7_admin, v7_usuario1, v7_usuario2;")));
    abrir();
    EXPECT_TRUE(m_dialogos.shown().empty()) << m_dialogos.texts().join(QLatin1Char('\n')).toStdString();
    // After opening, the account function exists again.
    EXPECT_EQ(PgCluster::instance().scalar(QStringLiteral(
                  "SELECT to_regprocedure('config_veliro.v7_cuenta_crear(text,text,text,text)') IS NOT NULL")),
              QStringLiteral("t"));
    crear({QStringLiteral("nuevo_adm"),
           QStringLiteral("n-adm"),
           QStringLiteral("Administrador"),
           std::nullopt,
           {true, true, true, true, true, true},
           QStringLiteral("Central"),
           {}});
    ASSERT_EQ(ultimo(), kCreada);
    // Forgets the boxes shown so far, so the new session's window is checked on its own.
    m_dialogos.clear();

    sesionDe(Login{QStringLiteral("nuevo_adm"), QStringLiteral("n-adm")}, QStringLiteral("administrador"));
    abrir();
    EXPECT_TRUE(m_dialogos.shown().empty()) << m_dialogos.texts().join(QLatin1Char('\n')).toStdString();
    // The Administrador just made runs a whole account cycle with no further superuser login.
    cicloDeCuenta(QStringLiteral("eva1"), QStringLiteral("Usuario-Nivel1"), QStringLiteral("fer1"),
                  QStringLiteral("Usuario-Nivel2"));
    EXPECT_TRUE(m_dialogos.allAnswered());
}

TEST_F(Usuarios, ClosingIsRefusedWhileTheGroupsAreBeingSetUp) {
    // Removing one group makes the window's activation set the groups up again.
    ASSERT_TRUE(PgCluster::instance().psql(QStringLiteral("DROP OWNED BY v7_usuario2; DROP ROLE v7_usuario2;")));
    m_ventana = std::make_unique<FrmUsuarios>();
    int intentos = 0;
    bool cerro = true;
    QTimer intento;
    intento.setInterval(1);
    // The timer fires every millisecond during the set-up and tries to close the window once, only
    // while permisosEnProceso is true; intentos keeps it to one try.
    QObject::connect(&intento, &QTimer::timeout, [&] {
        if (m_ventana->permisosEnProceso() && intentos == 0) {
            ++intentos;
            cerro = m_ventana->close();
        }
    });
    // Ok for the warning box the refused close shows.
    m_dialogos.answer(MsgResult::Ok);
    intento.start();
    m_ventana->show();
    ASSERT_TRUE(esperarHasta([this] { return m_ventana->activaciones() == 1; }));
    intento.stop();
    EXPECT_EQ(intentos, 1);
    // The close was refused, the warning shown, and the window stayed visible; once the set-up
    // ended a close succeeds.
    EXPECT_FALSE(cerro);
    EXPECT_EQ(m_dialogos.texts(),
              QStringList{QStringLiteral("Espere un momento por favor, en estos momentos se estan\r\n"
                                         "inicializando los permisos de acceso al servidor de "
                                         "base\r\nde datos.")});
    EXPECT_EQ(m_dialogos.shown().back().icon, MsgIcon::Warning);
    EXPECT_TRUE(m_ventana->isVisible());
    EXPECT_FALSE(m_ventana->permisosEnProceso());
    EXPECT_TRUE(m_ventana->close());
    // Shown again, it finds the groups in place: nothing to set up, nothing to say.
    m_ventana->show();
    ASSERT_TRUE(esperarHasta([this] { return m_ventana->activaciones() == 2; }));
    EXPECT_EQ(m_dialogos.shown().size(), 1u);
    EXPECT_EQ(lista()->topLevelItemCount(), 3);
}

TEST_F(Usuarios, TheConsoleWaitsForTheStaffWindowAndClosesIt) {
    ASSERT_TRUE(PgCluster::instance().psql(QStringLiteral("DROP OWNED BY v7_usuario2; DROP ROLE v7_usuario2;")));
    VentanasConsola v = VentanasConsola::predeterminadas();
    // The console's login step starts the server session and reports OK.
    v.login = [this](QWidget*) { return m_server->iniciarSesion() ? QStringLiteral("OK") : QString(); };
    FrmInicio consola(v);
    ASSERT_TRUE(consola.Form_Load());
    consola.show();
    // Starts the console's status poll and waits for it, so the staff window opens on a settled
    // console.
    consola.TmrStatus_Timer();
    ASSERT_TRUE(esperarHasta([&] { return !consola.sondeoEnCurso(); }));
    bool rehusada = false, conexionAbierta = false, cerrada = false;
    QTimer t;
    t.setInterval(1);
    // While the staff window sets up, a close of the console is refused and the main connection
    // must still be open; after the window's first activation the console closes, taking the staff
    // window with it.
    QObject::connect(&t, &QTimer::timeout, [&] {
        auto* u = consola.findChild<FrmUsuarios*>(QStringLiteral("FrmUsuarios"));
        if (u == nullptr) {
            return;
        }
        if (!rehusada && u->permisosEnProceso()) {
            rehusada = !consola.close();
            conexionAbierta = sesion().ConexionPrincipal && sesion().ConexionPrincipal->isOpen();
        } else if (rehusada && u->activaciones() == 1) {
            t.stop();
            cerrada = consola.close();
        }
    });
    m_dialogos.answer(MsgResult::Ok); // the staff window's warning
    t.start();
    // Returns only when the staff window has gone, so the checks below see the state after the
    // close.
    consola.BtnUsuarios_Click(); // returns when the staff window has gone
    EXPECT_TRUE(rehusada);
    EXPECT_TRUE(conexionAbierta);
    EXPECT_TRUE(cerrada);
    EXPECT_FALSE(consola.isVisible());
    EXPECT_EQ(consola.findChild<FrmUsuarios*>(QStringLiteral("FrmUsuarios")), nullptr);
    EXPECT_TRUE(m_dialogos.allAnswered());
}

// The staff window's faults, each on a freshly prepared server: what it must do instead.
TEST_F(Usuarios, CasesOfTheStaffWindow) {
    auto& pg = PgCluster::instance();
    const QString superusuario = QStringLiteral("superusuario");
    const QString administrador = QStringLiteral("administrador");
    const struct {
        const char* caso;
        std::function<void()> correr;
    } casos[] = {
        {"a login made by other tools is changed when its name is left alone",
         [&] {
             // A login with characters the form refuses, made outside the window, with an empty
             // clave.
             ASSERT_TRUE(pg.psql(QStringLiteral(
                 "CREATE ROLE \"Ana.María-2\" LOGIN PASSWORD 'x' IN ROLE v7_usuario1;"
                 "INSERT INTO catalogos.analistas (usuario, nombre, clave) VALUES ('Ana.María-2', 'Ana', '');")));
             abrir();
             modificar(QStringLiteral("Ana.María-2"));
             // setText changes the name while the login is left alone, which must be accepted.
             caja("TxtNombre")->setText(QStringLiteral("Ana María"));
             ponerModulos({true, false, false, false, false, false});
             m_dialogos.answer(MsgResult::Ok);
             aceptar();
             EXPECT_EQ(ultimo(), kModificada);
             EXPECT_EQ(leerCuenta(QStringLiteral("Ana.María-2")).nombre, QStringLiteral("Ana María"));
             // A name changed to one of those characters is still refused.
             modificar(QStringLiteral("Ana.María-2"));
             // Changing the login itself to such a name is still refused.
             caja("TxtLogin")->setText(QStringLiteral("Ana.María-3"));
             m_dialogos.answer(MsgResult::Ok);
             aceptar();
             EXPECT_TRUE(ultimo().startsWith(QStringLiteral("El nombre de usuario solo puede contener")));
         }},
        {"the second group chosen means no expiry in any mode; showing an account does not",
         [&] {
             ASSERT_TRUE(pg.psql(QStringLiteral("ALTER ROLE usr1 VALID UNTIL '2030-02-03';")));
             abrir();
             const QString segundo = NombreGrupo(grupo()->itemData(1).toInt());
             // usr1 is moved from the level 1 group to the group of item 1, and Form_Activate
             // reloads the list.
             ASSERT_TRUE(pg.psql(QStringLiteral("REVOKE v7_usuario1 FROM usr1; GRANT %1 TO usr1;").arg(segundo)));
             w().Form_Activate();
             seleccionar(QStringLiteral("usr1"));
             EXPECT_EQ(grupo()->currentIndex(), 1);
             // Showing an account of that group keeps its expiry; only choosing the group ticks
             // Indefinido.
             EXPECT_FALSE(indefinido()->isChecked());
             modificar(QStringLiteral("usr1"));
             EXPECT_FALSE(indefinido()->isChecked());
             // Choosing item 0 leaves Indefinido clear; choosing item 1 ticks it and locks the
             // date.
             elegirGrupo(grupo()->itemText(0));
             EXPECT_FALSE(indefinido()->isChecked());
             elegirGrupo(grupo()->itemText(1));
             EXPECT_TRUE(indefinido()->isChecked());
             EXPECT_FALSE(c("DtpVigencia")->isEnabled());
         }},
        {"a library the catalogue lacks is shown as such and kept",
         [&] {
             ASSERT_TRUE(
                 pg.psql(QStringLiteral("UPDATE catalogos.analistas SET idbiblioteca = 99 WHERE usuario = 'usr1';")));
             abrir();
             modificar(QStringLiteral("usr1"));
             // The missing library is shown with its number and kept as 99 by a save.
             EXPECT_EQ(biblioteca()->currentText(), QStringLiteral("Biblioteca 99 (no está en el catálogo)"));
             escribir("TxtNombre", QStringLiteral("Otro nombre"));
             ponerModulos({true, false, false, false, false, false});
             m_dialogos.answer(MsgResult::Ok);
             aceptar();
             EXPECT_EQ(ultimo(), kModificada);
             EXPECT_EQ(leerCuenta(QStringLiteral("usr1")).biblioteca, 99);
             // A new account is not offered it.
             click(w(), "OptCrearUsuario");
             // Create mode offers only catalogue libraries.
             EXPECT_EQ(biblioteca()->findText(QStringLiteral("Biblioteca 99 (no está en el catálogo)")), -1);
         }},
        {"an administrator deletes an account that owns nothing, and is told why it cannot otherwise",
         [&] {
             abrir(); // the superuser's window set everything up, as at installation
             crear({QStringLiteral("fer1"),
                    QStringLiteral("f"),
                    QStringLiteral("Usuario-Nivel1"),
                    std::nullopt,
                    {true, false, false, false, false, false},
                    QStringLiteral("Sur"),
                    {}});
             ASSERT_EQ(ultimo(), kCreada);
             // eva1 owns a table and gil2 holds a database grant; only fer1, made by the window,
             // owns nothing.
             ASSERT_TRUE(pg.psql(QStringLiteral(
                 "CREATE ROLE eva1 LOGIN IN ROLE v7_usuario1; CREATE ROLE gil2 LOGIN IN ROLE v7_usuario2;"
                 "INSERT INTO catalogos.analistas (usuario, nombre, clave) VALUES ('eva1', 'Eva', ''), ('gil2', "
                 "'Gil', '');"
                 "CREATE TABLE public.tabla_de_eva (id int); ALTER TABLE public.tabla_de_eva OWNER TO eva1;"
                 "GRANT CONNECT ON DATABASE veliro7 TO gil2;")));
             sesionDe(kAdmin, administrador);
             abrir();
             // The login and its row (not the table's count, which the first deletion changes).
             auto cuenta = [](const char* login) {
                 return huella(QString::fromUtf8(login)).section(QStringLiteral(" | "), 0, 2);
             };
             const QString eva = cuenta("eva1");
             const QString gil = cuenta("gil2");
             const struct {
                 const char* login;
                 const char* mensaje;
             } borrados[] = {
                 {"fer1", "El usuario \" fer1 \" ha sido eliminado de la base de datos"},
                 {"eva1", "No se puede eliminar al usuario \"eva1\": es dueño de objetos de la base de datos"},
                 {"gil2", "No se logró eliminar el usuario de la tabla del sistema\r\nEl usuario tiene permisos que "
                          "solo una sesión de superusuario puede quitar."},
             };
             // fer1 is deleted; eva1 is refused with a reason before anything is sent; gil2 fails
             // on the grant only a superuser can remove. Both kept accounts must stay as they
             // were.
             for (const auto& b : borrados) {
                 SCOPED_TRACE(b.login);
                 seleccionar(QString::fromUtf8(b.login));
                 click(w(), "OptEliminarUsuario");
                 m_dialogos.answer(MsgResult::Yes).answer(MsgResult::Ok);
                 aceptar();
                 EXPECT_TRUE(ultimo().startsWith(QString::fromUtf8(b.mensaje))) << ultimo().toStdString();
             }
             EXPECT_FALSE(leerCuenta(QStringLiteral("fer1")).existe);
             EXPECT_EQ(leerCuenta(QStringLiteral("fer1")).filas, 0);
             EXPECT_EQ(cuenta("eva1"), eva);
             EXPECT_EQ(cuenta("gil2"), gil);
         }},
        {"an administrator's window comes up without a box where there is nothing to grant",
         [&] {
             abrir(); // the superuser's set-up: metadata holds only a sequence, its grants are made
             sesionDe(kAdmin, administrador);
             m_dialogos.clear();
             abrir();
             EXPECT_TRUE(m_dialogos.shown().empty()) << m_dialogos.texts().join(QLatin1Char('\n')).toStdString();
         }},
        {"the first staff row is written once, also when schema reportes has a table",
         [&] {
             // The superuser's staff row is removed and a table is added to schema reportes;
             // opening must write that row exactly once with the right password.
             ASSERT_TRUE(pg.psql(QStringLiteral(
                 "DELETE FROM catalogos.analistas WHERE usuario = 'jefe';"
                 "CREATE SCHEMA reportes; CREATE TABLE reportes.plantillas (idplantilla serial, nombre text);")));
             abrir();
             EXPECT_EQ(pg.scalar(QStringLiteral("SELECT count(*) FROM catalogos.analistas WHERE usuario = 'jefe'")),
                       QStringLiteral("1"));
             EXPECT_EQ(leerCuenta(kJefe.usuario).permiso.contrasena, kJefe.clave);
             EXPECT_TRUE(m_dialogos.shown().empty()) << m_dialogos.texts().join(QLatin1Char('\n')).toStdString();
         }},
        {"the session's own account is not deleted, and the window says why",
         [&] {
             abrir();
             const QString antes = huella(kJefe.usuario);
             seleccionar(kJefe.usuario);
             click(w(), "OptEliminarUsuario");
             // Refused before the question.
             m_dialogos.answer(MsgResult::Ok);
             aceptar();
             ASSERT_EQ(m_dialogos.shown().size(), 1u);
             EXPECT_EQ(ultimo(), QStringLiteral("No se puede eliminar al usuario \"jefe\": es el usuario con el que "
                                                "se inició esta sesión."));
             EXPECT_EQ(huella(kJefe.usuario), antes);
         }},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.caso);
        TearDown();
        m_dialogos.clear();
        SetUp();
        sesion().TipoUsuario = superusuario;
        caso.correr();
        EXPECT_TRUE(m_dialogos.allAnswered());
    }
}

// In modify mode a click on another row cannot select it: the account changed is the one the list shows
// selected. The session's own login keeps its group and its name.
TEST_F(Usuarios, ModifyChangesTheSelectedAccountAndNeverTheSessionsOwnGroupOrName) {
    abrir();
    modificar(kOperador.usuario);
    // A click on another row and Siguiente must not move the selection while modifying.
    QTreeWidgetItem* otra = fila(kAdmin.usuario);
    ASSERT_NE(otra, nullptr);
    QTest::mouseClick(lista()->viewport(), Qt::LeftButton, {}, lista()->visualItemRect(otra).center());
    click(w(), "BtnSiguiente");
    EXPECT_EQ(lista()->currentItem()->text(0), kOperador.usuario);
    EXPECT_EQ(caja("TxtLogin")->text(), kOperador.usuario);
    const QString adm = huella(kAdmin.usuario);
    escribir("TxtNombre", QStringLiteral("Operador cambiado"));
    ponerModulos(ModulosAnalista{true, true, false, false, false, false});
    m_dialogos.answer(MsgResult::Ok);
    aceptar();
    EXPECT_EQ(ultimo(), kModificada);
    EXPECT_EQ(leerCuenta(kOperador.usuario).nombre, QStringLiteral("Operador cambiado"));
    // The save changes only the selected account; the other one's fingerprint is unchanged.
    EXPECT_EQ(huella(kAdmin.usuario), adm);
    // After the save the list is enabled again, as in the view state.
    EXPECT_TRUE(lista()->isEnabled()); // the view state again

    // The session's own login: neither demoted nor renamed, and the box says why; nothing is sent.
    const QString propia = huella(kJefe.usuario);
    modificar(kJefe.usuario);
    ponerModulos(ModulosAnalista{true, true, true, true, true, true});
    elegirGrupo(QStringLiteral("Administrador"));
    m_dialogos.clear();
    // Two answers for two refusals: the group change, then the rename.
    m_dialogos.answer(MsgResult::Ok).answer(MsgResult::Ok);
    aceptar();
    // Back to the session's own group, so only the rename is refused the second time.
    elegirGrupo(QStringLiteral("Superusuario"));
    escribir("TxtLogin", QStringLiteral("jefe2"));
    aceptar();
    const QStringList textos = m_dialogos.texts();
    ASSERT_EQ(textos.size(), 2);
    EXPECT_TRUE(textos[0].startsWith(QStringLiteral("No se puede cambiar el grupo del usuario \"jefe\": es el usuario "
                                                    "con el que se inició esta sesión")))
        << textos[0].toStdString();
    EXPECT_TRUE(textos[1].startsWith(QStringLiteral("No se puede cambiar el nombre del usuario \"jefe\": es el "
                                                    "usuario con el que se inició esta sesión")))
        << textos[1].toStdString();
    EXPECT_TRUE(c<QRadioButton>("OptModificarUsuario")->isChecked());
    // Neither acceptance sent anything for the session's own login.
    EXPECT_EQ(huella(kJefe.usuario), propia);
    EXPECT_TRUE(m_dialogos.allAnswered());
}

// Another session holds the staff table against writes: each action ends with its message once the limit has
// passed, nothing of it done, and the window's thread never stops meanwhile.
TEST_F(Usuarios, ActionsOnALockedTableEndWithTheirMessageAndTheWindowKeepsAnswering) {
    abrir();
    // Another session holds a SHARE lock, which conflicts with INSERT, UPDATE and DELETE on the
    // staff table.
    TablaOcupada tabla(QStringLiteral("catalogos.analistas"), QStringLiteral("SHARE"));
    const QString ocupada = QStringLiteral("\r\nOtra sesión está usando estos datos");
    const struct {
        const char* accion;
        std::function<void()> preparar;
        const char* mensaje;
    } acciones[] = {
        {"create",
         [&] {
             click(w(), "OptCrearUsuario");
             escribir("TxtNombre", QStringLiteral("Gil"));
             escribir("TxtLogin", QStringLiteral("gil2"));
             escribir("TxtContraseña", QStringLiteral("g"));
             escribir("TxtConfirmar", QStringLiteral("g"));
             elegirGrupo(QStringLiteral("Usuario-Nivel2"));
             ponerModulos({true, false, false, false, false, false});
         },
         "No se grabo el registro en la tabla de analistas"},
        {"modify",
         [&] {
             modificar(QStringLiteral("usr1"));
             escribir("TxtNombre", QStringLiteral("Otro"));
             elegirGrupo(QStringLiteral("Administrador"));
             ponerModulos({true, false, false, false, false, false});
         },
         "Ocurrió un error al intentar cambiar los valores en la tabla analistas"},
        {"delete",
         [&] {
             seleccionar(QStringLiteral("usr1"));
             click(w(), "OptEliminarUsuario");
             // Yes is queued for the delete question; the Ok queued after preparar answers the
             // outcome box.
             m_dialogos.answer(MsgResult::Yes);
         },
         "No se logró eliminar el usuario de la tabla Analistas"},
    };
    for (const auto& a : acciones) {
        SCOPED_TRACE(a.accion);
        const QString usr1 = huella(QStringLiteral("usr1"));
        a.preparar();
        m_dialogos.answer(MsgResult::Ok);
        // Each action must take at least 4500 ms before its message, while Pausas checks that the
        // window's event loop kept answering throughout.
        Cronometro reloj;
        Pausas latido;
        aceptar();
        EXPECT_TRUE(latido.siempreAtendio()) << latido.informe();
        EXPECT_GE(reloj.largo(), 4500) << m_dialogos.texts().join(QLatin1Char('\n')).toStdString();
        // The message has the action's opening followed by the text for data another session is
        // using.
        EXPECT_TRUE(ultimo().startsWith(QString::fromUtf8(a.mensaje) + ocupada)) << ultimo().toStdString();
        // No account was created and usr1 is unchanged.
        EXPECT_FALSE(leerCuenta(QStringLiteral("gil2")).existe);
        EXPECT_EQ(huella(QStringLiteral("usr1")), usr1);
        // Cancel returns to the view state for the next action.
        click(w(), "BtnCancelar");
    }
    // Releases the lock; true shows it was held to the end.
    EXPECT_TRUE(tabla.soltar());
    EXPECT_TRUE(m_dialogos.allAnswered());
}

TEST_F(Usuarios, EveryButtonHasANameAndEveryLabelShowsItsWholeText) {
    abrir();
    // Every button must have an accessible name.
    for (QAbstractButton* b : w().findChildren<QAbstractButton*>()) {
        EXPECT_FALSE(nombreAccesible(b).isEmpty()) << b->objectName().toStdString();
    }
    // The list of accounts is named by its caption (a list finds no caption beside it by itself).
    EXPECT_EQ(nombreAccesible(lista()), QStringLiteral("Usuarios:"));
    // The picture buttons say what their picture shows.
    const struct {
        const char* boton;
        const char* nombre;
    } imagenes[] = {{"BtnBibliotecas", "Bibliotecas"},
                    {"BtnPrimero", "Primero"},
                    {"BtnAnterior", "Anterior"},
                    {"BtnSiguiente", "Siguiente"},
                    {"BtnFinal", "Último"}};
    // Picture buttons need a name and a tooltip equal to what they show.
    for (const auto& i : imagenes) {
        auto* b = c<QAbstractButton>(i.boton);
        EXPECT_EQ(nombreAccesible(b), QString::fromUtf8(i.nombre));
        EXPECT_EQ(b->toolTip(), QString::fromUtf8(i.nombre));
    }
    // "Nombre de Usuario:" and the others keep their colons on screen.
    for (QLabel* l : w().findChildren<QLabel*>()) {
        // A visible label's preferred width must fit its actual width, so its text is not cut.
        if (!l->text().isEmpty() && l->isVisibleTo(&w())) {
            EXPECT_LE(l->sizeHint().width(), l->width()) << l->text().toStdString();
        }
    }
}

TEST_F(Usuarios, Screenshots) {
    // The output directory comes from a compile-time macro and is created when missing.
    const QString dir = QStringLiteral(V7_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    abrir();
    seleccionar(QStringLiteral("usr1"));
    EXPECT_TRUE(w().grab().save(dir + QStringLiteral("/usuarios_consulta.png")));
    // Create mode filled in, then cancelled before the modify and delete views are captured.
    click(w(), "OptCrearUsuario");
    caja("TxtNombre")->setText(QStringLiteral("Gilberto Díaz"));
    escribir("TxtLogin", QStringLiteral("gil2"));
    escribir("TxtContraseña", QStringLiteral("secreto"));
    escribir("TxtConfirmar", QStringLiteral("secreto"));
    elegirGrupo(QStringLiteral("Usuario-Nivel2"));
    ponerModulos({true, true, false, true, false, false});
    elegirBiblioteca(QStringLiteral("Norte"));
    EXPECT_TRUE(w().grab().save(dir + QStringLiteral("/usuarios_crear.png")));
    click(w(), "BtnCancelar");
    modificar(QStringLiteral("adm"));
    EXPECT_TRUE(w().grab().save(dir + QStringLiteral("/usuarios_modificar.png")));
    click(w(), "BtnCancelar");
    seleccionar(QStringLiteral("jefe"));
    click(w(), "OptEliminarUsuario");
    EXPECT_TRUE(w().grab().save(dir + QStringLiteral("/usuarios_eliminar.png")));
    // Capturing the four states raises no box.
    EXPECT_TRUE(m_dialogos.shown().empty());
}

} // namespace
