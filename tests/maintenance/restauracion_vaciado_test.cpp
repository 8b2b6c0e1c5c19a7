// Restore tests: emptying the database takes what a fresh database lacks, the objects outside the schemas
// too, so that a restore onto the same server completes, and a rerun after a failed one.
#include "tests/maintenance/restauracion_comun.h"

using namespace v7;
using namespace v7::test;

namespace {

// An object of veliro7 that lives outside the schemas, by the query that counts it.
struct Suelto {
    const char* nombre;
    const char* cuenta;
};

// The archive's: back after every restore, once.
const Suelto kDelRespaldo[] = {
    {"extension", "SELECT count(*) FROM pg_extension WHERE extname = 'postgres_fdw'"},
    {"foreign server", "SELECT count(*) FROM pg_foreign_server WHERE srvname = 'remoto'"},
    {"user mapping", "SELECT count(*) FROM pg_user_mappings WHERE srvname = 'remoto' AND usename = 'postgres'"},
    {"publication", "SELECT count(*) FROM pg_publication_tables WHERE pubname = 'pub_multas' AND tablename = 'multas'"},
    {"event trigger", "SELECT count(*) FROM pg_event_trigger WHERE evtname = 'vigia' AND evtevent = 'sql_drop'"},
    {"cast", "SELECT count(*) FROM pg_cast WHERE castsource = 'text'::regtype AND casttarget = 'varbit'::regtype"},
    {"access method", "SELECT count(*) FROM pg_am WHERE amname = 'monton'"},
    {"default privileges", "SELECT count(*) FROM pg_default_acl WHERE defaclnamespace = 0 AND defaclacl::text LIKE "
                           "'%otro_grupo=r/otra_app%'"},
    {"subscription", "SELECT count(*) FROM pg_subscription WHERE subname = 'suscripcion'"},
    {"the server's own language", "SELECT count(*) FROM pg_extension WHERE extname = 'plpgsql'"},
};

// Made after the backup: a restore takes them away, as a fresh database has none of them.
const Suelto kPosteriores[] = {
    {"publication", "SELECT count(*) FROM pg_publication WHERE pubname = 'pub_nueva'"},
    {"foreign data wrapper", "SELECT count(*) FROM pg_foreign_data_wrapper WHERE fdwname = 'fdw_nuevo'"},
    {"access method", "SELECT count(*) FROM pg_am WHERE amname = 'monton2'"},
    {"event trigger", "SELECT count(*) FROM pg_event_trigger WHERE evtname = 'vigia2'"},
    {"default privileges", "SELECT count(*) FROM pg_default_acl WHERE defaclnamespace = 0 AND defaclacl::text LIKE "
                           "'%otro_grupo=X/otra_app%'"},
};

template <size_t N> void todosCuentan(const Suelto (&objetos)[N], const QString& cuantos) {
    for (const Suelto& o : objetos) {
        EXPECT_EQ(PgCluster::instance().scalar(QString::fromUtf8(o.cuenta)), cuantos) << o.nombre;
    }
}

// veliro7 with a publication, a foreign server with a user mapping, an event trigger that refuses every drop,
// a cast, an access method, default privileges and a subscription outside the schemas: the kit's own backup
// restores onto this server, a restore that failed after its load is run again and completes, and V7backup then
// makes an archive. Every one of the archive's objects is back, once; what was made after the backup is gone.
TEST_F(Restauracion, ObjectsOutsideTheSchemasComeBackOntoTheSameServer) {
    auto& c = PgCluster::instance();
    ASSERT_TRUE(c.psql(QStringLiteral(
        "CREATE EXTENSION postgres_fdw;"
        "CREATE SERVER remoto FOREIGN DATA WRAPPER postgres_fdw OPTIONS (host '127.0.0.1', dbname 'otra');"
        "CREATE USER MAPPING FOR postgres SERVER remoto OPTIONS (user 'lector', password 'secreto');"
        "CREATE PUBLICATION pub_multas FOR TABLE prestamo.multas;"
        "CREATE FUNCTION funciones.no_borrar() RETURNS event_trigger LANGUAGE plpgsql AS "
        "$$BEGIN RAISE EXCEPTION 'no se permite borrar'; END$$;"
        "CREATE EVENT TRIGGER vigia ON sql_drop EXECUTE FUNCTION funciones.no_borrar();"
        "CREATE CAST (text AS varbit) WITH INOUT;"
        "CREATE ACCESS METHOD monton TYPE TABLE HANDLER heap_tableam_handler;"
        "ALTER DEFAULT PRIVILEGES FOR ROLE otra_app GRANT SELECT ON TABLES TO otro_grupo;"
        "CREATE SUBSCRIPTION suscripcion CONNECTION 'host=127.0.0.1 port=1 dbname=nada' PUBLICATION pub_multas "
        "WITH (connect = false);")));
    todosCuentan(kDelRespaldo, QStringLiteral("1"));
    const QString archivo = respaldar(QStringLiteral("sueltos.zip"));

    // The same archive with counts its dump does not hold: it fails after its load made every object.
    QStringList lineas = lineasDescifradas(miembro(archivo, QStringLiteral("checksum.dat")));
    lineas[0] = lineas[0].section(QLatin1Char('#'), 0, 0) + QStringLiteral("#1250");
    QByteArray ck;
    for (const QString& l : lineas) {
        ck += cifrarConClave(l, false).toLatin1() + "\r\n";
    }
    const QString conteoErrado = m_dir.file(QStringLiteral("conteo.zip"));
    hacerZip(conteoErrado, cambiar(miembros(archivo), QStringLiteral("checksum.dat"), ck));

    const std::pair<const char*, QString> corridas[] = {
        {"onto this server", archivo}, {"one that fails after its load", conteoErrado}, {"run again", archivo}};
    for (const auto& [nombre, zip] : corridas) {
        SCOPED_TRACE(nombre);
        ASSERT_TRUE(
            c.psql(QStringLiteral("CREATE PUBLICATION pub_nueva FOR ALL TABLES;"
                                  "CREATE FOREIGN DATA WRAPPER fdw_nuevo;"
                                  "CREATE ACCESS METHOD monton2 TYPE TABLE HANDLER heap_tableam_handler;"
                                  "ALTER DEFAULT PRIVILEGES FOR ROLE otra_app GRANT EXECUTE ON FUNCTIONS TO otro_grupo;"
                                  "CREATE EVENT TRIGGER vigia2 ON sql_drop EXECUTE FUNCTION funciones.no_borrar();")));
        todosCuentan(kPosteriores, QStringLiteral("1"));
        m_avisos.clear();
        const ResultadoRestauracion r = restaurar(zip);
        if (zip == conteoErrado) {
            EXPECT_FALSE(r.ok);
            EXPECT_TRUE(r.mensaje.texto.startsWith(QStringLiteral("Al parecer la restauración no se realizó")))
                << r.mensaje.texto.toStdString();
            EXPECT_TRUE(marcaDelServidor().has_value());
        } else {
            ASSERT_TRUE(r.ok) << r.mensaje.texto.toStdString() << m_avisos.join(QLatin1Char('|')).toStdString();
            EXPECT_FALSE(marcaDelServidor().has_value());
        }
        todosCuentan(kDelRespaldo, QStringLiteral("1"));
        todosCuentan(kPosteriores, QStringLiteral("0"));
    }

    const QString hoy = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    QByteArray errores;
    EXPECT_EQ(respaldoProgramado(m_dir.file(QStringLiteral("diario.zip")), &errores), 0) << errores.toStdString();
    EXPECT_TRUE(QFileInfo::exists(m_dir.file(QStringLiteral("diario_") + hoy + QStringLiteral(".zip"))));
}

} // namespace
