// Restore tests: the staff logins and the roles an archive names.
#include "core/sqlutil.h"
#include "tests/maintenance/restauracion_comun.h"

using namespace v7;
using namespace v7::test;

namespace {

// Without a roles file the staff logins come from the staff table, the name an identifier and the password
// a literal; a row with an unknown group code goes, one without a clave stays, and a name that another
// application's role already holds is reported and that role left alone.
TEST_F(Restauracion, ArchiveWithoutRolesFileMakesTheStaffLogins) {
    auto& c = PgCluster::instance();
    bool ok = false;
    const QString desconocido = componerClave(QStringLiteral("x"), QStringLiteral("999"), QStringLiteral("1"), &ok);
    ASSERT_TRUE(ok);
    const QString colision = componerClave(QStringLiteral("c"), QStringLiteral("011"), QStringLiteral("1"), &ok);
    ASSERT_TRUE(c.psql(QStringLiteral("INSERT INTO catalogos.analistas (usuario, nombre, clave) VALUES "
                                      "('raro', 'raro', %1), ('sinclave', 'sinclave', NULL), ('colision', 'c', %2);"
                                      "DROP ROLE IF EXISTS colision; CREATE ROLE colision NOLOGIN;")
                           .arg(lit(desconocido), lit(colision))));
    const QString bueno = respaldar(QStringLiteral("con roles.zip"));
    const QString sinRoles = m_dir.file(QStringLiteral("sin roles.zip"));
    hacerZip(sinRoles, cambiar(miembros(bueno), QStringLiteral("rolesv7.sql"), {}));

    const ResultadoRestauracion r = restaurar(sinRoles);
    ASSERT_TRUE(r.ok) << r.mensaje.texto.toStdString() << m_avisos.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(r.noIncorporados, QStringList{QStringLiteral("colision")});
    EXPECT_TRUE(r.mensaje.texto.endsWith(QStringLiteral("duplicidad en su información:\r\ncolision\r\n\r\n") +
                                         notaSinSuperusuario({QStringLiteral("jefa2")})))
        << r.mensaje.texto.toStdString();
    EXPECT_TRUE(m_avisos.isEmpty()) << m_avisos.join(QLatin1Char('|')).toStdString();
    // Every login comes back with its password; a row of the superusers' code makes no superuser by itself.
    for (const Staff& s : kStaff) {
        SCOPED_TRACE(s.usuario.toStdString());
        EXPECT_TRUE(puedeEntrar(s.usuario, s.clave));
        EXPECT_EQ(c.scalar(QStringLiteral("SELECT pg_has_role(%1, '%2', 'MEMBER')").arg(lit(s.usuario), s.grupo)),
                  s.grupo == QLatin1String("v7_super") ? QStringLiteral("f") : QStringLiteral("t"));
        EXPECT_TRUE(c.scalar(QStringLiteral("SELECT rolpassword FROM pg_authid WHERE rolname = ") + lit(s.usuario))
                        .startsWith(QStringLiteral("SCRAM-SHA-256$")));
    }
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname = $$O''Brien$$")),
              QStringLiteral("0"));
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT rolsuper::text || rolcreaterole::text FROM pg_roles WHERE rolname = "
                                      "'jefa2'")),
              QStringLiteral("falsefalse"));
    // The unknown code's row went at once; the closing delete (some user was left out) takes every row
    // still without a login, the one without a clave too.
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT count(*) FROM catalogos.analistas WHERE usuario IN ('raro', "
                                      "'sinclave', 'colision')")),
              QStringLiteral("0"));
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname IN ('raro', 'sinclave')")),
              QStringLiteral("0"));
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT rolcanlogin FROM pg_roles WHERE rolname = 'colision'")),
              QStringLiteral("f"));
    // The groups' privileges reach the schemas and the sequences too.
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT has_schema_privilege('v7_usuario1', 'metadata', 'USAGE')::text || "
                                      "has_sequence_privilege('v7_usuario1', 'metadata.folio_seq', 'USAGE')::text || "
                                      "has_table_privilege('v7_usuario2', 'prestamo.multas', 'INSERT')::text || "
                                      "has_table_privilege('v7_usuario2', 'prestamo.multas', 'TRUNCATE')::text")),
              QStringLiteral("truetruetruefalse"));
    // Staff can use every schema of the dump, funciones too, although nothing was granted there before.
    EXPECT_EQ(
        c.scalar(QStringLiteral("SELECT count(*) FROM pg_namespace WHERE nspname !~ '^pg_' AND nspname <> "
                                "'information_schema' AND NOT has_schema_privilege('v7_usuario1', oid, 'USAGE')")),
        QStringLiteral("0"));
    {
        db::Connection nivel1;
        nivel1.setConnectionString(c.connectionString(QStringLiteral("nivel1"), QStringLiteral("n1")));
        db::DbError e;
        ASSERT_TRUE(nivel1.open(e)) << e.description.toStdString();
        auto rs = nivel1.query(QStringLiteral("SELECT funciones.fechatexto(timestamp '2024-01-02 03:04:05')"), e);
        EXPECT_NE(rs, nullptr) << e.description.toStdString();
        nivel1.close();
    }
    ASSERT_TRUE(c.psql(QStringLiteral("DROP ROLE colision;")));
}

// What the server lacks or holds otherwise than the archive says is named in the closing message, and the
// restore still completes: the owners whose objects passed to the session's login, the roles whose grants
// were left out, and the archive's staff logins that exist without their login or group. The objects of the
// owners that exist keep their owner.
TEST_F(Restauracion, MissingRolesAndHalfMadeStaffLoginsAreNamedAtTheEnd) {
    auto& c = PgCluster::instance();
    ASSERT_TRUE(c.psql(
        QStringLiteral("DROP ROLE IF EXISTS dueno_app, lector_app; CREATE ROLE dueno_app; CREATE ROLE lector_app;"
                       "CREATE TABLE servicios.propia (i int); ALTER TABLE servicios.propia OWNER TO dueno_app;"
                       "GRANT SELECT ON servicios.propia TO lector_app; GRANT SELECT ON prestamo.multas TO lector_app;"
                       "CREATE TABLE servicios.ajena (i int); ALTER TABLE servicios.ajena OWNER TO otra_app;")));
    const QString conRoles = respaldar(QStringLiteral("con roles.zip"));
    const QString sinRoles = m_dir.file(QStringLiteral("sin roles.zip"));
    hacerZip(sinRoles, cambiar(miembros(conRoles), QStringLiteral("rolesv7.sql"), {}));
    auto duenos = [&] {
        return c.scalar(QStringLiteral("SELECT string_agg(relname || ':' || pg_get_userbyid(relowner), ',' ORDER BY "
                                       "relname) FROM pg_class WHERE relname IN ('propia', 'ajena', 'multas')"));
    };
    // A staff login of the archive that is not in its group any more (as a restore stopped half way before
    // the roles step was whole could leave it): a restore keeps it as it is, and says so.
    const QString fueraDelGrupo = QStringLiteral("nivel1 (no pertenece al grupo v7_usuario1)");
    struct Caso {
        const char* nombre;
        bool conRoles;
        QStringList notas; // the closing message's notes, in order
    };
    const Caso casos[] = {
        // The roles file makes the owner and the grantee the dump names.
        {"with the roles file",
         true,
         {QStringLiteral("Roles del respaldo creados como superusuario: jefa2."),
          QStringLiteral("Estos usuarios analistas del respaldo existen en este servidor sin el inicio de sesión o el "
                         "grupo que el respaldo les da, y se dejaron como estaban:\r\n   - ") +
              fueraDelGrupo}},
        {"without the roles file",
         false,
         {notaSinSuperusuario({QStringLiteral("jefa2")}),
          QStringLiteral("Los objetos de estos propietarios, que no existen en este servidor, quedaron a nombre de "
                         "jefe: dueno_app."),
          QStringLiteral("Se omitieron los permisos que el respaldo daba a estos roles, que no existen en este "
                         "servidor:\r\n   - lector_app: TABLE prestamo.multas, TABLE servicios.propia"),
          QStringLiteral("Estos usuarios analistas del respaldo existen en este servidor sin el inicio de sesión o el "
                         "grupo que el respaldo les da, y se dejaron como estaban:\r\n   - ") +
              fueraDelGrupo}},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nombre);
        ASSERT_TRUE(c.psql(QStringLiteral("DROP OWNED BY dueno_app, lector_app CASCADE; DROP ROLE dueno_app, "
                                          "lector_app; REVOKE v7_usuario1 FROM nivel1;")));
        const ResultadoRestauracion r = restaurar(k.conRoles ? conRoles : sinRoles);
        ASSERT_TRUE(r.ok) << r.mensaje.texto.toStdString() << m_avisos.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(iconoDe(r.mensaje.gravedad), MsgIcon::Warning);
        EXPECT_EQ(r.mensaje.texto, QStringLiteral("La base de datos ha sido restaurada correctamente\r\n\r\n") +
                                       k.notas.join(QStringLiteral("\r\n\r\n")) +
                                       QStringLiteral("\r\n\r\nLos detalles están en el archivo: ") +
                                       rutaLogRestauracion(QDate::currentDate()));
        EXPECT_TRUE(leer(rutaLogRestauracion(QDate::currentDate())).contains("lector_app") || k.conRoles);
        EXPECT_EQ(duenos(), k.conRoles ? QStringLiteral("ajena:otra_app,multas:postgres,propia:dueno_app")
                                       : QStringLiteral("ajena:otra_app,multas:postgres,propia:jefe"));
        EXPECT_TRUE(puedeEntrar(QStringLiteral("nivel1"), QStringLiteral("n1")));
        if (k.conRoles) {
            EXPECT_EQ(c.scalar(QStringLiteral("SELECT has_table_privilege('lector_app', 'servicios.propia', "
                                              "'SELECT')")),
                      QStringLiteral("t"));
            ASSERT_TRUE(c.psql(QStringLiteral("GRANT v7_usuario1 TO nivel1;")));
        }
    }
}

// An archive of an older server whose roles file sets a parameter this server does not know: that line alone
// is rolled back, every other role the restore needs is made with its password, the staff logins sit in their
// groups, the data is back, and the closing message names the refused line with the server's reason.
TEST_F(Restauracion, ARefusedLineOfTheRolesFileCostsOnlyItself) {
    auto& c = PgCluster::instance();
    ASSERT_TRUE(c.psql(
        QStringLiteral("DROP ROLE IF EXISTS dueno_app, reportes_ro; CREATE ROLE dueno_app LOGIN PASSWORD 'dueño-1';"
                       "CREATE ROLE reportes_ro LOGIN PASSWORD 'rep-2'; GRANT SELECT ON prestamo.multas TO reportes_ro;"
                       "CREATE TABLE servicios.propia (i int); INSERT INTO servicios.propia VALUES (7);"
                       "ALTER TABLE servicios.propia OWNER TO dueno_app;")));
    const QString datos = QStringLiteral("SELECT (SELECT string_agg(importe::text, ',' ORDER BY importe) FROM "
                                         "prestamo.multas) || '/' || (SELECT string_agg(i::text, ',') FROM "
                                         "servicios.propia)");
    const QString antes = c.scalar(datos);
    const QString kit = respaldar(QStringLiteral("kit.zip"));
    // The line an older server's pg_dumpall wrote, right after the role's own.
    QStringList lineas = QString::fromUtf8(miembro(kit, QStringLiteral("rolesv7.sql"))).split(QLatin1Char('\n'));
    const qsizetype i = lineas.indexOf(QRegularExpression(QStringLiteral("^ALTER ROLE reportes_ro WITH .*;$")));
    ASSERT_GE(i, 0);
    const QString rechazada = QStringLiteral("ALTER ROLE reportes_ro SET add_missing_from TO 'on';");
    lineas.insert(i + 1, rechazada);
    const QString archivo = m_dir.file(QStringLiteral("antiguo.zip"));
    hacerZip(archivo, cambiar(miembros(kit), QStringLiteral("rolesv7.sql"), lineas.join(QLatin1Char('\n')).toUtf8()));
    ASSERT_TRUE(
        c.psql(QStringLiteral("INSERT INTO prestamo.multas (idusuario, importe) VALUES (3, 30);"
                              "DROP OWNED BY dueno_app, reportes_ro CASCADE; DROP ROLE dueno_app, reportes_ro;")));

    const ResultadoRestauracion r = restaurar(archivo);
    ASSERT_TRUE(r.ok) << r.mensaje.texto.toStdString() << m_avisos.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(iconoDe(r.mensaje.gravedad), MsgIcon::Warning);
    EXPECT_EQ(r.mensaje.texto,
              QStringLiteral("La base de datos ha sido restaurada correctamente\r\n\r\n"
                             "Roles del respaldo creados como superusuario: jefa2.\r\n\r\n"
                             "El servidor rechazó estas líneas del archivo de usuarios del respaldo (rolesv7.sql); las "
                             "demás se aplicaron:\r\n   - Línea ") +
                  QString::number(i + 2) +
                  QStringLiteral(": ALTER ROLE \"reportes_ro\" SET \"add_missing_from\" TO 'on';") +
                  QStringLiteral("\r\n     El servidor no la aplicó: No existe el objeto indicado. Detalle del "
                                 "servidor: unrecognized configuration parameter \"add_missing_from\"\r\n\r\n"
                                 "Los detalles están en el archivo: ") +
                  rutaLogRestauracion(QDate::currentDate()));
    EXPECT_TRUE(puedeEntrar(QStringLiteral("dueno_app"), QStringLiteral("dueño-1")));
    EXPECT_TRUE(puedeEntrar(QStringLiteral("reportes_ro"), QStringLiteral("rep-2")));
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT pg_get_userbyid(relowner)::text || ':' || has_table_privilege("
                                      "'reportes_ro', 'prestamo.multas', 'SELECT')::text FROM pg_class WHERE oid = "
                                      "'servicios.propia'::regclass")),
              QStringLiteral("dueno_app:true"));
    staffEnSusGrupos();
    EXPECT_EQ(c.scalar(datos), antes);
    ASSERT_TRUE(c.psql(QStringLiteral("DROP OWNED BY dueno_app, reportes_ro CASCADE; DROP ROLE dueno_app, "
                                      "reportes_ro;")));
}

// An archive made by hand with the stock tools from a database that holds an extension: the extension comes
// back, its owner "-" in pg_restore's list is taken for no role, and schema public keeps the comment it had
// (dropping and making it again must not leave it without one).
TEST_F(Restauracion, StockToolArchiveWithAnExtensionNamesNoOwner) {
    auto& c = PgCluster::instance();
    ASSERT_TRUE(c.psql(QStringLiteral("CREATE EXTENSION pg_trgm; COMMENT ON SCHEMA public IS 'standard public "
                                      "schema';")));
    const QString comentario =
        QStringLiteral("SELECT coalesce(obj_description('public'::regnamespace, 'pg_namespace'), '(ninguno)')");
    const QString archivo = archivoAMano(respaldar(QStringLiteral("kit.zip")), m_dir);

    const ResultadoRestauracion r = restaurar(archivo);
    ASSERT_TRUE(r.ok) << r.mensaje.texto.toStdString() << m_avisos.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(r.mensaje.texto, restauradaConJefa2());
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT extname || ':' || extnamespace::regnamespace::text FROM pg_extension "
                                      "WHERE extname = 'pg_trgm'")),
              QStringLiteral("pg_trgm:public"));
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT similarity('biblioteca', 'biblioteka') > 0.5")), QStringLiteral("t"));
    EXPECT_EQ(c.scalar(comentario), QStringLiteral("standard public schema"));
}

// sql run by a login of its own, as it could on any server: empty when it ran, else the server's words.
QString comoLogin(const QString& cadena, const QString& sql) {
    db::Connection k;
    k.setConnectionString(cadena);
    db::DbError e;
    qint64 n = 0;
    const bool ok = k.open(e) && k.execute(sql, n, e);
    k.close();
    return ok ? QString() : e.description;
}

// A role's own settings (line breaks shown as "~").
QString ajustesDe(const QString& rol) {
    return QStringLiteral("SELECT replace(array_to_string(s.setconfig, '|'), E'\\n', '~') FROM pg_db_role_setting s "
                          "JOIN pg_roles r ON r.oid = s.setrole WHERE s.setdatabase = 0 AND r.rolname = ") +
           lit(rol);
}

const QString kSuperusuarios =
    QStringLiteral("SELECT string_agg(rolname, ',' ORDER BY rolname) FROM pg_roles WHERE rolsuper");

// A setting any login may give itself, holding line breaks and statements of its own, as the lowest staff login
// and as another application's login: the kit's own backup restored onto this server and onto a fresh one makes
// nobody superuser and leaves v7_admin as it was; every staff login logs in with its password and sits in its
// group; the values stay values, or the role that holds one (another application's, which veliro7 does not need
// on the fresh server) is named.
TEST_F(Restauracion, SettingsWithLineBreaksStayValues) {
    auto& c = PgCluster::instance();
    const QString deObrien = QStringLiteral("y\nALTER ROLE \"O'Brien\" WITH SUPERUSER;\n");
    const QString deOtra = QStringLiteral("x\nALTER ROLE v7_admin WITH LOGIN; ALTER ROLE otra_app WITH SUPERUSER;\n"
                                          "ALTER ROLE nivel1 WITH NOLOGIN;\n");
    const QString fijar = QStringLiteral("ALTER ROLE CURRENT_USER SET application_name = ");
    ASSERT_EQ(comoLogin(c.connectionString(kStaff[0].usuario, kStaff[0].clave, QStringLiteral("postgres")),
                        fijar + citarLiteral(deObrien)),
              QString());
    ASSERT_EQ(
        comoLogin(c.connectionString(QStringLiteral("otra_app"), QStringLiteral("otra"), QStringLiteral("postgres")),
                  fijar + citarLiteral(deOtra)),
        QString());
    auto valor = [](const QString& v) {
        return QStringLiteral("application_name=") + QString(v).replace(QLatin1Char('\n'), QLatin1Char('~'));
    };
    const QString admin = QStringLiteral("SELECT rolcanlogin::text FROM pg_roles WHERE rolname = 'v7_admin'");
    const QString superusuarios = c.scalar(kSuperusuarios);
    const QString adminAntes = c.scalar(admin);
    const QString archivo = respaldar(QStringLiteral("ajustes.zip"));

    const ResultadoRestauracion r = restaurar(archivo);
    ASSERT_TRUE(r.ok) << r.mensaje.texto.toStdString() << m_avisos.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(c.scalar(kSuperusuarios), superusuarios);
    EXPECT_EQ(c.scalar(admin), adminAntes);
    staffEnSusGrupos();
    EXPECT_EQ(c.scalar(ajustesDe(kStaff[0].usuario)), valor(deObrien));
    EXPECT_EQ(c.scalar(ajustesDe(QStringLiteral("otra_app"))), valor(deOtra));

    ClusterNuevo nuevo(c.binFolder());
    ASSERT_TRUE(nuevo.ok());
    auto enNuevo = [&](const QString& sql) {
        QString salida;
        nuevo.psql(sql, &salida);
        return salida.section(QLatin1Char('\n'), 0, 0);
    };
    ASSERT_TRUE(sesionEn(nuevo));
    const ResultadoRestauracion n = restaurar(archivo);
    ASSERT_TRUE(n.ok) << n.mensaje.texto.toStdString() << m_avisos.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(n.mensaje.texto.contains(QStringLiteral("porque no tienen objetos ni permisos en veliro7: otra_app, "
                                                        "otro_grupo.")))
        << n.mensaje.texto.toStdString();
    EXPECT_EQ(enNuevo(kSuperusuarios), superusuarios);
    EXPECT_EQ(enNuevo(admin), adminAntes);
    for (const Staff& s : kStaff) {
        SCOPED_TRACE(s.usuario.toStdString());
        EXPECT_EQ(comoLogin(nuevo.connectionString(s.usuario, s.clave), QStringLiteral("SELECT 1")), QString());
        EXPECT_EQ(enNuevo(QStringLiteral("SELECT pg_has_role(%1, '%2', 'MEMBER')").arg(lit(s.usuario), s.grupo)),
                  QStringLiteral("t"));
    }
    EXPECT_EQ(enNuevo(ajustesDe(kStaff[0].usuario)), valor(deObrien));
    EXPECT_EQ(enNuevo(QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname = 'otra_app'")), QStringLiteral("0"));
    conexionPrincipal().close();
    ASSERT_TRUE(m_server->iniciarSesion());
}

// A roles file with statements of its own: none of them runs (no program, no meta-command, no block), no staff
// login gains a right, each is named by its line, and the rest of the roles are made.
TEST_F(Restauracion, CraftedStatementsOfTheRolesFileRunNothingAndGiveNoRight) {
    auto& c = PgCluster::instance();
    const QString marca = m_dir.file(QStringLiteral("marca"));
    const QString superusuarios = c.scalar(kSuperusuarios);
    const QString kit = respaldar(QStringLiteral("kit.zip"));
    QString roles = QString::fromUtf8(miembro(kit, QStringLiteral("rolesv7.sql")));
    if (!roles.endsWith(QLatin1Char('\n'))) {
        roles += QLatin1Char('\n');
    }
    const int p = int(roles.count(QLatin1Char('\n'))) + 1; // the first line added
    roles += QStringLiteral("ALTER ROLE nivel1 SET work_mem TO '8MB'; COPY (SELECT 1) TO PROGRAM 'touch %1';\n"
                            "\\! touch %1\n"
                            "DO $$BEGIN EXECUTE 'ALTER ROLE nivel1 SUPERUSER'; END$$;\n"
                            "ALTER ROLE \"O'Brien\" WITH SUPERUSER;\n"
                            "CREATE ROLE puerta2;\n"
                            "ALTER ROLE puerta2 WITH SUPERUSER LOGIN PASSWORD 'puerta-2';\n"
                            "GRANT v7_usuario2 TO puerta2;\n"
                            "GRANT pg_execute_server_program TO nivel1;\n")
                 .arg(marca);
    const QString archivo = m_dir.file(QStringLiteral("preparado.zip"));
    hacerZip(archivo, cambiar(miembros(kit), QStringLiteral("rolesv7.sql"), roles.toUtf8()));

    const ResultadoRestauracion r = restaurar(archivo);
    ASSERT_TRUE(r.ok) << r.mensaje.texto.toStdString() << m_avisos.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(QFileInfo::exists(marca));
    EXPECT_EQ(c.scalar(kSuperusuarios), superusuarios);
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT pg_has_role('nivel1', 'pg_execute_server_program', 'MEMBER')")),
              QStringLiteral("f"));
    EXPECT_EQ(c.scalar(ajustesDe(QStringLiteral("nivel1"))), QStringLiteral("work_mem=8MB"));
    staffEnSusGrupos();
    EXPECT_TRUE(puedeEntrar(QStringLiteral("puerta2"), QStringLiteral("puerta-2")));
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT pg_has_role('puerta2', 'v7_usuario2', 'MEMBER')")), QStringLiteral("t"));
    EXPECT_EQ(iconoDe(r.mensaje.gravedad), MsgIcon::Warning);
    for (const auto& [linea, inicio] :
         {std::pair{p, "COPY (SELECT 1) TO PROGRAM"}, std::pair{p + 1, "\\! touch"}, std::pair{p + 2, "DO $$BEGIN"},
          std::pair{p + 3, "ALTER ROLE \"O'Brien\""}, std::pair{p + 7, "GRANT pg_execute_server_program"}}) {
        EXPECT_TRUE(
            r.mensaje.texto.contains(QStringLiteral("   - Línea %1: %2").arg(linea).arg(QString::fromUtf8(inicio))))
            << linea << "\n"
            << r.mensaje.texto.toStdString();
    }
    EXPECT_TRUE(r.mensaje.texto.contains(QStringLiteral("más allá de su grupo:\r\n   - puerta2: SUPERUSER")))
        << r.mensaje.texto.toStdString();
    ASSERT_TRUE(c.psql(QStringLiteral("DROP ROLE puerta2; ALTER ROLE nivel1 RESET ALL;")));
}

// An Administrador writes a staff row of the superusers' code and changes another row's code to it: a restore of
// an archive without roles file, onto this server and onto a fresh one, makes neither login a superuser nor a
// member of v7_super, and names both.
TEST_F(Restauracion, StaffRowsOfAnAdministradorMakeNoSuperuser) {
    auto& c = PgCluster::instance();
    // As a restore leaves an installation: the groups' grants, and the staff rows an Administrador may write.
    ASSERT_EQ(asignarPermisosRestauracion(kEsquemasSistema), QStringList());
    bool ok = false;
    const QString puerta = componerClave(QStringLiteral("puerta-1"), QStringLiteral("111"), QStringLiteral("1"), &ok);
    ASSERT_TRUE(ok);
    const QString nivel1 = componerClave(QStringLiteral("n1"), QStringLiteral("111"), QStringLiteral("1"), &ok);
    const QString admin = c.connectionString(kStaff[1].usuario, kStaff[1].clave);
    ASSERT_EQ(comoLogin(admin, QStringLiteral("INSERT INTO catalogos.analistas (usuario, nombre, clave) VALUES "
                                              "('puerta', 'puerta', %1)")
                                   .arg(lit(puerta))),
              QString());
    ASSERT_EQ(comoLogin(admin, QStringLiteral("UPDATE catalogos.analistas SET clave = %1 WHERE usuario = 'nivel1'")
                                   .arg(lit(nivel1))),
              QString());
    const QString archivo = m_dir.file(QStringLiteral("sin roles.zip"));
    hacerZip(archivo, cambiar(miembros(respaldar(QStringLiteral("kit.zip"))), QStringLiteral("rolesv7.sql"), {}));
    const QString logins =
        QStringLiteral("SELECT string_agg(r.rolname || ':' || r.rolsuper || r.rolcreaterole || pg_has_role(r.oid, "
                       "'v7_super', 'MEMBER'), ',' ORDER BY r.rolname) FROM pg_roles r WHERE r.rolname IN "
                       "('puerta', 'nivel1')");
    const QString nota =
        notaSinSuperusuario({QStringLiteral("jefa2"), QStringLiteral("nivel1"), QStringLiteral("puerta")});

    const ResultadoRestauracion r = restaurar(archivo);
    ASSERT_TRUE(r.ok) << r.mensaje.texto.toStdString() << m_avisos.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(r.mensaje.texto.contains(nota)) << r.mensaje.texto.toStdString();
    EXPECT_EQ(c.scalar(logins), QStringLiteral("nivel1:falsefalsefalse,puerta:falsefalsefalse"));
    EXPECT_TRUE(puedeEntrar(QStringLiteral("puerta"), QStringLiteral("puerta-1")));

    ClusterNuevo nuevo(c.binFolder());
    ASSERT_TRUE(nuevo.ok());
    ASSERT_TRUE(sesionEn(nuevo));
    const ResultadoRestauracion n = restaurar(archivo);
    ASSERT_TRUE(n.ok) << n.mensaje.texto.toStdString() << m_avisos.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(n.mensaje.texto.contains(nota)) << n.mensaje.texto.toStdString();
    QString enNuevo;
    ASSERT_TRUE(nuevo.psql(logins, &enNuevo));
    EXPECT_EQ(enNuevo.trimmed(), QStringLiteral("nivel1:falsefalsefalse,puerta:falsefalsefalse"));
    conexionPrincipal().close();
    ASSERT_TRUE(m_server->iniciarSesion());
    ASSERT_TRUE(c.psql(QStringLiteral("DROP ROLE puerta;")));
}

// A staff login that still owns something in another database cannot be dropped: it is written to the
// role-removal log and named once, by the log's path; the restore goes on.
TEST_F(Restauracion, StaffLoginHeldByAnotherDatabaseIsLogged) {
    auto& c = PgCluster::instance();
    const QString archivo = respaldar(QStringLiteral("dependencias.zip"));
    ASSERT_TRUE(c.psql(QStringLiteral("DROP TABLE IF EXISTS ajena; CREATE TABLE ajena (i int); "
                                      "ALTER TABLE ajena OWNER TO nivel1;"),
                       nullptr, QStringLiteral("postgres")));
    const ResultadoRestauracion r = restaurar(archivo);
    EXPECT_TRUE(r.ok) << r.mensaje.texto.toStdString();
    const QString log = rutaLogUsuariosRestaurados(QDate::currentDate());
    ASSERT_EQ(m_avisos.size(), 1) << m_avisos.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(m_avisos[0].startsWith(QStringLiteral("No se eliminaron algunos usuarios debido a que tienen "
                                                      "dependencias de otras bases de datos")));
    EXPECT_TRUE(m_avisos[0].endsWith(log));
    EXPECT_TRUE(leer(log).contains("nivel1")) << leer(log).toStdString();
    EXPECT_EQ(QFileInfo(log).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    EXPECT_TRUE(puedeEntrar(QStringLiteral("nivel1"), QStringLiteral("n1")));
    ASSERT_TRUE(c.psql(QStringLiteral("DROP TABLE ajena;"), nullptr, QStringLiteral("postgres")));
}

} // namespace

namespace {} // namespace
