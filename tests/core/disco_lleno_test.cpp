// Telling a full disk from the words of the tools that met it, and whose disk it was.
#include "core/disco_lleno.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace v7 {
namespace {

// Each text goes through the three functions, which must agree. diceDiscoLleno says whether the
// words tell of a full disk at all. discoLlenoDelServidor says whether that disk is the server's.
// discoLlenoEnSalida turns both answers into the sentence to show.
TEST(DiscoLleno, ToolWordsTellAFullDiskAndWhoseItIs) {
    // Ninguno means the words tell of no full disk, Local means this computer's disk, and Servidor
    // means the database server's disk.
    enum Cual { Ninguno, Local, Servidor };
    struct Caso {
        const char* nombre;
        QString texto;
        Cual esperado;
    };
    // The last two cases hold the matching to the failure itself. A relation that merely carries a
    // similar name, or a write failing for another reason, must give no full disk and no sentence.
    const Caso casos[] = {
        {"pg_restore writing its output file",
         QStringLiteral("pg_restore: error: could not write to output file: No space left on device"), Local},
        {"pg_restore closing its output file",
         QStringLiteral("pg_restore: creating TABLE \"public.t\"\npg_restore: error: could not close output file: No "
                        "space left on device"),
         Local},
        {"7za", QStringLiteral("Extracting archive: a.zip\n\n\nSystem ERROR:\nerrno=28 : No space left on device"),
         Local},
        {"an older 7za (one blank after its ERROR:)", QStringLiteral("ERROR: No space left on device"), Local},
        {"a disk quota", QStringLiteral("pg_dump: error: could not write to file: Disk quota exceeded"), Local},
        {"the kit's own number", QStringLiteral("Ocurrió el error no. 61\r\nDisco lleno\r\n/tmp/v7/v7.Load.bat"),
         Local},
        {"the kit's own reason", QStringLiteral("No hay espacio en el disco para escribir /opt/v7/config/marca."),
         Local},
        {"the server, relayed by pg_restore",
         QStringLiteral("pg_restore: error: COPY failed for table \"t2\": ERROR:  could not extend file "
                        "\"pg_tblspc/16390/PG_15_202209061/16384/16412\": No space left on device\nHINT:  Check free "
                        "disk space.\nCONTEXT:  COPY t2, line 1000"),
         Servidor},
        {"the server in Spanish, relayed by psql",
         QStringLiteral("psql:<stdin>:3: ERROR:  no se pudo extender el archivo «base/16384/2619»: No queda espacio en "
                        "el dispositivo\nSUGERENCIA:  Verifique el espacio libre en disco."),
         Servidor},
        {"the server's hint alone",
         QStringLiteral("could not write: No space left on device\nHINT:  Check free disk "
                        "space."),
         Servidor},
        {"an object named like it",
         QStringLiteral("pg_restore: error: could not execute query: ERROR:  relation \"no_space_left\" already "
                        "exists"),
         Ninguno},
        {"another failure to write", QStringLiteral("pg_restore: error: could not open output file: Permission denied"),
         Ninguno},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        // A text tells a full disk exactly when a disk is expected, whichever disk it is.
        EXPECT_EQ(diceDiscoLleno(c.texto), c.esperado != Ninguno);
        // The server question is only weighed for texts that do tell a full disk, so a Ninguno
        // case expects false whatever discoLlenoDelServidor answers on its own.
        EXPECT_EQ(c.esperado != Ninguno && discoLlenoDelServidor(c.texto), c.esperado == Servidor);
        // The sentence is asked for the work folder. A local case must name that disk and that
        // folder, while a server case gets the server's sentence, with the folder passed here
        // ignored.
        const QString frase = discoLlenoEnSalida(c.texto, Disco::Trabajo, QStringLiteral("/tmp/v7tools-0/"));
        switch (c.esperado) {
        case Ninguno:
            EXPECT_TRUE(frase.isEmpty()) << frase.toStdString();
            break;
        case Local:
            EXPECT_EQ(frase, mensajeDiscoLleno(Disco::Trabajo, QStringLiteral("/tmp/v7tools-0/")));
            break;
        case Servidor:
            EXPECT_EQ(frase, mensajeDiscoLleno(Disco::Servidor));
            break;
        }
    }
}

// Each sentence names its disk, and only the server's speaks of the server; a tool that said nothing is
// judged by the room left where its words were to go.
TEST(DiscoLleno, SentencesNameTheDisk) {
    // The trailing slash is kept, since the expected sentences show the folder exactly as it is
    // passed.
    const QString carpeta = QStringLiteral("/opt/veliro7/");
    EXPECT_EQ(mensajeDiscoLleno(Disco::Trabajo, carpeta),
              QStringLiteral("No hay espacio libre en el disco de la carpeta de trabajo /opt/veliro7/ de este equipo: "
                             "libere espacio en ese disco e intente nuevamente."));
    EXPECT_EQ(mensajeDiscoLleno(Disco::Programa, carpeta),
              QStringLiteral("No hay espacio libre en el disco de la carpeta del programa /opt/veliro7/ de este "
                             "equipo: libere espacio en ese disco e intente nuevamente."));
    // Only the backup destination's sentence adds the choice of another destination, and it does
    // not say "de este equipo".
    EXPECT_EQ(mensajeDiscoLleno(Disco::Destino, carpeta),
              QStringLiteral("No hay espacio libre en el disco del destino del respaldo /opt/veliro7/: libere espacio "
                             "en ese disco o elija otro destino e intente nuevamente."));
    // The server's sentence takes no folder.
    EXPECT_TRUE(mensajeDiscoLleno(Disco::Servidor).startsWith(QStringLiteral("El servidor no tiene espacio en disco")));
    // Each local sentence is itself read as a full disk by diceDiscoLleno, so the product's own
    // words are recognised when they come back as a tool's output.
    for (const Disco d : {Disco::Trabajo, Disco::Programa, Disco::Destino}) {
        EXPECT_FALSE(mensajeDiscoLleno(d, carpeta).contains(QStringLiteral("servidor")));
        EXPECT_TRUE(diceDiscoLleno(mensajeDiscoLleno(d, carpeta)));
    }
    // A folder with room (the tests' own temporary folder), also one that is gone by now.
    const test::TempDir dir;
    // A folder with room left is not reported as out of space.
    EXPECT_FALSE(sinEspacio(dir.path()));
    // The path names a file that was never made, under a subfolder that does not exist either, and
    // it still reads as having room.
    EXPECT_FALSE(sinEspacio(dir.file(QStringLiteral("r20240101/base.backup"))));
    // With no words from the tool and room left on the disk, there is no sentence to show.
    EXPECT_TRUE(discoLlenoEnSalida(QString(), Disco::Programa, dir.path()).isEmpty());
}

} // namespace
} // namespace v7
