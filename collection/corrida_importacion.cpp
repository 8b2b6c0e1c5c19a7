/*
 * Imports a library-collection export into the database and then merges it. importarAcervo reads
 * and vets the file, finds a psql that can restrict a script, and loads the dump into staging
 * tables under a temporary login. It then checks those tables: that they are complete, that no
 * item belongs to another library, and that the file's stamp is newer than the installed one.
 * fusionarAcervo asks the user about missing collections and open unprocessed items, then runs the
 * program's own merge script through psql. resultadoEstadistico counts the result, records the
 * installed stamp and shows the closing boxes. A TablasCargadas guard drops the staging tables on
 * every early return until a merge takes them over.
 */
#include "collection/corrida_importacion.h"

#include "collection/importacion.h"
#include "core/config.h"
#include "core/consultas.h"
#include "core/errores.h"
#include "core/psql_ajeno.h"
#include "core/servidor.h"
#include "core/session.h"
#include "platform/db.h"
#include "platform/events.h"
#include "platform/paths.h"

namespace v7::acervo {

using err::kCrLf;

namespace {

const QString kTituloActualizacion = QStringLiteral("Actualización del acervo");

// Every call into the InterfazImportacion callbacks goes through these helpers, so a caller may
// leave any of them empty and the step is skipped.
void registro(const InterfazImportacion& ui, const QString& entrada) {
    if (ui.registro) {
        ui.registro(entrada);
    }
}

void aviso(const InterfazImportacion& ui, Gravedad gravedad, const QString& texto, const QString& titulo) {
    if (ui.aviso) {
        ui.aviso(gravedad, texto, titulo);
    }
}

MsgResult pregunta(const InterfazImportacion& ui, std::optional<Gravedad> gravedad, const QString& texto,
                   const QString& titulo, std::optional<MsgResult> porDefecto) {
    // Without a question callback the answer comes from respuestaSinPersona for a Yes/No box, so
    // the merge's questions still get an answer when nobody is asked.
    return ui.pregunta ? ui.pregunta(gravedad, texto, titulo, porDefecto) : respuestaSinPersona(MsgButtons::YesNo);
}

// Builds each ending. The defaults let fin(FinImportacion::Detenido) or
// fin(FinImportacion::Fusionado) carry an empty title and text with Error gravity.
ResultadoImportacion fin(FinImportacion f, Gravedad gravedad = Gravedad::Error, const QString& titulo = QString(),
                         const QString& texto = QString()) {
    ResultadoImportacion r;
    r.fin = f;
    r.mensaje = fallo(texto, gravedad);
    r.titulo = titulo;
    return r;
}

// A query that failed: the error report of the load (the caller adds where it happened).
ResultadoImportacion informe(const QString& queNoSeHizo, const QString& error) {
    // The title carries the provider's error number, and informe is set so that importarAcervo's
    // wrapper appends the step number to the text.
    ResultadoImportacion r = fin(FinImportacion::Fallido, Gravedad::Error,
                                 QStringLiteral("Error ") + QString::number(db::kProviderErrorNumber),
                                 err::textoParaUsuario(queNoSeHizo, error));
    r.informe = true;
    return r;
}

// The staging tables of a load that did not end in a merge: nothing uses them any more.
void borrarTablasCargadas() {
    // The statement's result is discarded: dropping is best effort, and a failure here does not
    // change how the load ended.
    events::esperarEnHilo([] { (void)sql::ejecutar(sentenciaBorrarTablas()); });
}

// Drops the staging tables on every way out, unless they were merged (the merge script drops them itself) or
// handed on to the merge, which guards them from there.
class TablasCargadas {
public:
    TablasCargadas() = default;
    // Runs on every scope exit, including each early return in importarAcervo and fusionarAcervo,
    // unless soltar was called first.
    ~TablasCargadas() {
        if (m_propias) {
            borrarTablasCargadas();
        }
    }
    // Copying is deleted so that only one guard can own the drop for a given scope.
    TablasCargadas(const TablasCargadas&) = delete;
    TablasCargadas& operator=(const TablasCargadas&) = delete;

    // Called just before the tables are passed to fusionarAcervo, which makes its own guard, or
    // once the merge script has dropped them.
    void soltar() { m_propias = false; }

private:
    bool m_propias = true;
};

// A query of the checks, off the windows' thread.
template <typename F> auto consultar(F&& f) {
    // Hands the callable to events::esperar and returns what it returns. Each check below reports
    // failure as an empty optional and fills its error string.
    return events::esperar(std::forward<F>(f));
}

// The message names the server version from the session, because the client tools must match it.
ResultadoImportacion sinHerramientas() {
    return fin(FinImportacion::Fallido, Gravedad::Error, QStringLiteral("Error"),
               QStringLiteral("No se encontraron las utilerías de PostgreSQL que corresponden a la versión del "
                              "servidor (") +
                   sesion().VersionServidor + QStringLiteral(")."));
}

// psql of the client tools, able to restrict a script's instructions; the refusal otherwise.
QString psqlApto(const QString& carpetaBin) {
    // Returns an empty string when the psql in that folder is acceptable; any other text is the
    // refusal shown to the user.
    return psqlRestringible(paths::withSlash(carpetaBin) + QStringLiteral("psql"));
}

// The file's SQL runs as a login that can only make and fill the staging tables; why the load stopped.
std::optional<ResultadoImportacion> cargar(const QString& ruta, const EstadoImportacion& estado,
                                           const ScriptAjeno& script, const InterfazImportacion& ui) {
    // The psql output goes to salida0.txt in the session's temporary folder; the merge later
    // writes to salida1.txt.
    const ResultadoCarga carga = cargarConCuentaTemporal(estado.carpetaBin, script.entrada,
                                                         sesion().RutaTemporal + QStringLiteral("salida0.txt"));
    // Objects left behind by the temporary login are only logged; they do not stop the load.
    if (!carga.abandonadas.isEmpty()) {
        registro(ui, QStringLiteral(" - ") + carga.abandonadas);
    }
    // Objects the export does not create reject the file. The message has two endings: if
    // carga.error is empty they were removed, otherwise the removal failed and its error follows.
    if (!carga.ajeno.isEmpty()) {
        return fin(FinImportacion::Rechazado, Gravedad::Aviso, kTituloActualizacion,
                   QStringLiteral("El archivo ") + ruta +
                       QStringLiteral(" creó en la base de datos objetos que una exportación del acervo no "
                                      "crea (") +
                       carga.ajeno +
                       (carga.error.isEmpty() ? QStringLiteral("); se eliminaron y no se importó nada.")
                                              : QStringLiteral("); no se importó nada, pero no se pudieron eliminar.") +
                                                    kCrLf + carga.error));
    }
    // A failure is either an error of the load itself or a psql status that is not ok. The load's
    // own error takes precedence over psql's detail.
    if (!carga.error.isEmpty() || !carga.psql.ok()) {
        QString detalle = carga.error.isEmpty() ? carga.psql.detalle() : carga.error;
        // Only when there is no load error and psql's status is 2 is the hint about the temporary
        // login and the server's access rules added.
        if (carga.error.isEmpty() && carga.psql.estado == 2) {
            detalle += kCrLf + QStringLiteral("El archivo se carga con una cuenta temporal (") + carga.cuenta +
                       QStringLiteral("): las reglas de acceso del servidor deben admitir con contraseña a cualquier "
                                      "usuario de la base de datos veliro7 desde este equipo.");
        }
        return fin(FinImportacion::Fallido, Gravedad::Error, QStringLiteral("Error"),
                   QStringLiteral("Error al cargar archivo de exportación 'backup'") + kCrLf + kCrLf + detalle);
    }
    return std::nullopt;
}

// A file not newer than the installed update: refused, or reported when either stamp cannot be read.
ResultadoImportacion noMasReciente(const QString& instalada, const QString& cargada) {
    const std::optional<QString> mensaje = mensajeNoReciente(instalada, cargada);
    // An empty optional means at least one of the stamps could not be read, so the file is not
    // judged older. The result is reported as a failure with informe set.
    if (!mensaje) {
        ResultadoImportacion r =
            fin(FinImportacion::Fallido, Gravedad::Error,
                QStringLiteral("Error ") + QString::number(err::kTiposNoCoinciden),
                QStringLiteral("La fecha de la última actualización instalada (") + instalada +
                    QStringLiteral(") o la del archivo (") + cargada + QStringLiteral(") no es válida."));
        r.informe = true;
        return r;
    }
    // Otherwise the file is refused as not newer, using mensajeNoReciente's text at information
    // level.
    return fin(FinImportacion::Rechazado, Gravedad::Informacion, kTituloActualizacion, *mensaje);
}

} // namespace

ResultadoImportacion importarAcervo(const QString& ruta, EstadoImportacion& estado, const InterfazImportacion& ui) {
    // The load's steps carry the numbers its error report names.
    int linea = 10;
    // Captures linea by reference, so each result is stamped with the step reached when it
    // returns. For example, a failed completeness query returns with linea 50 and its text ends
    // with "En la línea 50 del procedimiento cmdCargar_Click". The suffix is added only to results
    // that have informe set.
    auto con = [&linea](ResultadoImportacion r) {
        r.linea = linea;
        if (r.informe) {
            r.mensaje.texto += kCrLf + QStringLiteral("En la línea ") + QString::number(linea) +
                               QStringLiteral(" del procedimiento cmdCargar_Click");
        }
        return r;
    };
    registro(ui, QStringLiteral(" - Comenzando a restaurar archivo de respaldo '.backup'"));
    // Keeps the trimmed path up to and including its last slash: "C:/datos/acervo.zip" gives
    // "C:/datos/". A path with no slash gives lastIndexOf -1, so left(0) is an empty string.
    estado.carpeta = ruta.trimmed().left(ruta.trimmed().lastIndexOf(QLatin1Char('/')) + 1);

    // The file: the dump or the export's .zip, an export, and no instruction of psql's own.
    linea = 20;
    // Reading the file and preparing the script both run through events::esperar. A file that
    // fails either step is rejected at warning level, not reported as a failure.
    ArchivoImportacion archivo = events::esperar([&] { return leerArchivoImportacion(ruta.trimmed()); });
    if (!archivo.ok()) {
        return con(fin(FinImportacion::Rechazado, Gravedad::Aviso, kTituloActualizacion, archivo.motivo));
    }
    if (!esExportacion(archivo.datos)) {
        return con(fin(FinImportacion::Rechazado, Gravedad::Aviso, kTituloActualizacion,
                       QStringLiteral("El archivo ") + ruta.trimmed() +
                           QStringLiteral(" no es un archivo de exportación del acervo.") + kCrLf +
                           textoArchivoNecesario()));
    }
    const ScriptAjeno script = events::esperar([&] { return prepararExportacion(archivo.datos); });
    archivo.datos = QByteArray(); // a dump can be large: only psql's input is kept
    if (!script.ok()) {
        return con(fin(FinImportacion::Rechazado, Gravedad::Aviso, kTituloActualizacion, script.motivo));
    }

    // The client tools.
    linea = 30;
    // The folder is kept in estado so that fusionarAcervo can reuse it without looking it up
    // again.
    estado.carpetaBin = ObtenerRutaBinPostgres();
    if (estado.carpetaBin.isEmpty()) {
        return con(sinHerramientas());
    }
    if (const QString rechazo = psqlApto(estado.carpetaBin); !rechazo.isEmpty()) {
        return con(fin(FinImportacion::Rechazado, Gravedad::Error, QStringLiteral("Error"), rechazo));
    }

    // The load: the staging tables dropped, then the dump.
    linea = 40;
    // Any staging tables left from an earlier load are dropped before the guard exists. The checks
    // that follow should see only this file's tables.
    borrarTablasCargadas();
    TablasCargadas tablas;
    // The folder is passed to the interface before the load starts, and again before the merge.
    if (ui.carpeta) {
        ui.carpeta(estado.carpeta);
    }
    // cargar returns a result only when the load stopped. An empty optional means the staging
    // tables are filled.
    if (std::optional<ResultadoImportacion> r = cargar(ruta.trimmed(), estado, script, ui)) {
        return con(*r);
    }

    linea = 50;
    registro(ui, QStringLiteral(" - Archivo '.backup' cargado en la BD exitósamente"));
    QString error;
    const std::optional<bool> completas = consultar([&] { return tablasExportacionCompletas(error); });
    // An empty optional is a failed query and produces an error report. A value of false means the
    // file is incomplete and is rejected.
    if (!completas) {
        return con(informe(QStringLiteral("No se pudo revisar el archivo cargado."), error));
    }
    if (!*completas) {
        return con(fin(FinImportacion::Rechazado, Gravedad::Aviso, kTituloActualizacion,
                       QStringLiteral("El archivo ") + ruta.trimmed() +
                           QStringLiteral(" no contiene la exportación completa del acervo.") + kCrLf +
                           textoArchivoNecesario()));
    }

    // Items of another library.
    linea = 60;
    const std::optional<qint64> ajenos = consultar([&] { return ejemplaresDeOtraBiblioteca(error); });
    if (!ajenos) {
        return con(informe(QStringLiteral("No se pudieron revisar los ejemplares del archivo."), error));
    }
    // Any positive count rejects the whole file. The message shows the count, for example "Está
    // intentando agregar 3 ejemplares…".
    if (*ajenos > 0) {
        return con(fin(FinImportacion::Rechazado, Gravedad::Informacion, kTituloActualizacion,
                       QStringLiteral("Está intentando agregar ") + QString::number(*ajenos) +
                           QStringLiteral(" ejemplares a su base de datos,") + kCrLf +
                           QStringLiteral("que no corresponden a su biblioteca.")));
    }

    // The installed stamp and the file's.
    linea = 70;
    const std::optional<QString> instalada = consultar([&] { return versionInstalada(error); });
    if (!instalada) {
        return con(informe(QStringLiteral("No se pudo leer la última actualización instalada (ACT_ACERVO)."), error));
    }
    linea = 80;
    const std::optional<QString> cargada = consultar([&] { return versionCargada(error); });
    if (!cargada) {
        return con(informe(QStringLiteral("No se pudo leer la fecha del archivo cargado."), error));
    }
    // Stored before the comparison, so that resultadoEstadistico can record this stamp once the
    // merge commits.
    estado.versionCargada = *cargada;

    if (instalada->isEmpty()) {
        // The stamp is recorded once the merge has committed, never before: a failed first merge must
        // leave the same file installable.
        linea = 90;
        estado.primeraActualizacion = true;
        tablas.soltar();
        return con(fusionarAcervo(estado, ui));
    }
    linea = 100;
    estado.primeraActualizacion = false;
    // QString's operator> compares by character code, so a file counts as newer only when its
    // stamp sorts after the installed one as text.
    if (estado.versionCargada > *instalada) {
        tablas.soltar();
        return con(fusionarAcervo(estado, ui));
    }
    // Reached when the file's stamp sorts at or before the installed one. The guard is still held,
    // so the staging tables are dropped on return.
    return con(noMasReciente(*instalada, estado.versionCargada));
}

ResultadoImportacion fusionarAcervo(EstadoImportacion& estado, const InterfazImportacion& ui) {
    // Owns the staging tables again from here on. Every early return below, including a stop
    // chosen by the user, drops them.
    TablasCargadas tablas;
    QString error;

    // Items in collections this server lacks: the administrator decides; Enter answers No.
    const std::optional<QString> faltantes = consultar([&] { return coleccionesFaltantes(error); });
    if (!faltantes) {
        return informe(QStringLiteral("No se pudieron revisar las colecciones de los ejemplares."), error);
    }
    // The question offers No as the default, and any answer other than Yes stops the merge.
    if (!faltantes->isEmpty()) {
        if (pregunta(ui, std::nullopt, mensajeColecciones(*faltantes),
                     QStringLiteral("Desea continuar con el proceso?"), MsgResult::No) != MsgResult::Yes) {
            if (estado.primeraActualizacion) {
                // Below every stamp: the same file can be loaded again.
                QString dos = QStringLiteral("2");
                events::esperar([&] { return GuardarConfiguracion(dos, QStringLiteral("ACT_ACERVO")); });
            }
            // A stop chosen by the user, with an empty message, since fin's text defaults to
            // empty.
            return fin(FinImportacion::Detenido);
        }
    }

    // Open unprocessed-item entries of items the file brings.
    const std::optional<QVector<NoProcesado>> noProcesados = consultar([&] { return noProcesadosIncluidos(error); });
    if (!noProcesados) {
        return informe(QStringLiteral("No se pudo revisar el catálogo de ejemplares no procesados."), error);
    }
    // Only a Yes removes the listed entries, one statement each with results ignored. Any other
    // answer keeps them, and the merge goes on either way.
    if (!noProcesados->isEmpty() &&
        pregunta(ui, Gravedad::Informacion, mensajeNoProcesados(*noProcesados),
                 QStringLiteral("Ejemplares no procesados"), std::nullopt) == MsgResult::Yes) {
        events::esperar([&] {
            for (const NoProcesado& item : *noProcesados) {
                (void)sql::ejecutar(sentenciaQuitarNoProcesado(item));
            }
        });
    }

    // The program's own script runs; a stored copy that staff changed is told, never run.
    const QString propio = scriptPropio();
    // An empty embedded script fails the merge before anything is changed.
    if (propio.isEmpty()) {
        return fin(FinImportacion::Fallido, Gravedad::Error, QStringLiteral("Error"),
                   QStringLiteral("El programa no contiene el script de actualización del acervo."));
    }
    const CopiaGuardada copia = consultar([] { return leerCopiaGuardada(); });
    // A stored copy that differs only produces a warning. The log gets the warning's first line
    // and the box gets the full text; the program's own script still runs.
    if (const QString diferente = avisoCopiaGuardada(copia, propio); !diferente.isEmpty()) {
        registro(ui, QStringLiteral(" - ") + diferente.section(kCrLf, 0, 0));
        aviso(ui, Gravedad::Aviso, diferente, kTituloActualizacion);
    }

    // The link columns must exist before the script runs; a non-empty string is the error that
    // stops the merge.
    if (const QString e = consultar([] { return asegurarColumnasEnlace(); }); !e.isEmpty()) {
        return fin(FinImportacion::Fallido, Gravedad::Error, QStringLiteral("Error"),
                   err::textoParaUsuario(QStringLiteral("No se agregaron a la tabla de etiquetas MARC las columnas de "
                                                        "enlace con autoridades."),
                                         e));
    }

    registro(ui, QStringLiteral(" - Comenzando rutina de actualización del acervo."));
    // When estado arrives with no client-tools folder, it is looked up and vetted here as
    // importarAcervo does.
    if (estado.carpetaBin.isEmpty()) {
        estado.carpetaBin = ObtenerRutaBinPostgres();
        if (estado.carpetaBin.isEmpty()) {
            return sinHerramientas();
        }
        if (const QString rechazo = psqlApto(estado.carpetaBin); !rechazo.isEmpty()) {
            return fin(FinImportacion::Rechazado, Gravedad::Error, QStringLiteral("Error"), rechazo);
        }
    }
    if (ui.carpeta) {
        ui.carpeta(estado.carpeta);
    }
    // The program's own text, yet fed as any script is: restricted, so no instruction of psql's runs.
    const ScriptAjeno script = prepararScriptAjeno(propio.toUtf8() + '\n');
    if (!script.ok()) {
        return fin(FinImportacion::Fallido, Gravedad::Error, QStringLiteral("Error"), script.motivo);
    }
    // psql's status alone does not decide the outcome; the check for remaining staging tables that
    // follows does.
    const ResultadoPsql fusion =
        ejecutarPsql(estado.carpetaBin, script.entrada, sesion().RutaTemporal + QStringLiteral("salida1.txt"));

    // The script drops the staging tables inside its transaction: while they are there, nothing was
    // merged, whatever psql's status says.
    QString errorRevision;
    const std::optional<bool> quedan = consultar([&] { return hayTablasExportacion(errorRevision); });
    // Fails when the check itself failed or the tables remain. psql's detail is used first.
    // Without it, the text says either that the script applied nothing (the check worked and found
    // tables) or that the outcome is unknown (the check failed).
    if (!quedan || *quedan) {
        QString detalle = fusion.detalle();
        if (detalle.isEmpty()) {
            detalle = quedan ? QStringLiteral("El script de actualización terminó sin aplicar los cambios.")
                             : err::textoParaUsuario(QStringLiteral("No se pudo saber si el script se aplicó."),
                                                     errorRevision);
        }
        return fin(FinImportacion::Fallido, Gravedad::Error, QStringLiteral("Error"),
                   QStringLiteral("Error al actualizar registros del acervo de biblioteca") + kCrLf + kCrLf + detalle);
    }
    tablas.soltar(); // merged: the script dropped them
    // A psql failure after a confirmed merge is only a warning, and the import still ends as
    // merged.
    if (!fusion.ok()) {
        // Merged and committed; one of the adjustments that follow the transaction failed.
        aviso(ui, Gravedad::Aviso,
              QStringLiteral("El acervo se actualizó, pero los ajustes posteriores a la actualización reportaron "
                             "errores:") +
                  kCrLf + kCrLf + fusion.detalle(),
              kTituloActualizacion);
    }

    registro(ui, QStringLiteral(" - Realizando acciones de limpieza. Ya puede usar el sistema."));
    // The cleanup statement's result is ignored; the user is told the system can already be used
    // before the statistics are shown.
    events::esperarEnHilo([] { (void)sql::ejecutar(kVacuum); });
    registro(ui, QStringLiteral(" - Actualizando estadísticas"));
    // true makes resultadoEstadistico record the loaded stamp and show the final boxes.
    resultadoEstadistico(true, estado, ui);
    return fin(FinImportacion::Fusionado);
}

// Counts the collection, then stops here when quitaEstatusEspecial is false. When it is true, it
// also records estado.versionCargada as ACT_ACERVO and shows the result boxes in a fixed order.
void resultadoEstadistico(bool quitaEstatusEspecial, const EstadoImportacion& estado, const InterfazImportacion& ui) {
    QString error;
    const std::optional<EstadisticasAcervo> cifras = consultar([&] { return estadisticasAcervo(error); });
    // A failed count is only a warning, and later the statistics box is simply left out.
    if (!cifras) {
        aviso(ui, Gravedad::Aviso,
              err::textoParaUsuario(QStringLiteral("No se pudieron contar las fichas y los ejemplares del acervo."),
                                    error),
              QStringLiteral("[resultadoEstadisticoMontaje]"));
    }
    if (!quitaEstatusEspecial) {
        return;
    }
    // Recorded before any box: the merge has committed, so this file is installed whatever follows.
    QString version = estado.versionCargada;
    QString errorVersion;
    // The closing statement's result is ignored. Whether the stamp was recorded depends only on
    // GuardarConfiguracion's return, and its error text goes into errorVersion.
    const bool registrada = events::esperar([&] {
        (void)sql::ejecutar(sentenciaCerrarMontadas());
        return GuardarConfiguracion(version, QStringLiteral("ACT_ACERVO"), &errorVersion);
    });
    if (cifras) {
        aviso(ui, Gravedad::Informacion, mensajeEstadisticas(*cifras),
              QStringLiteral("Resultado de Actualizar el acervo"));
    }
    // A stamp that was not saved is warned about after the statistics. The success box is still
    // shown, because the merge has already committed.
    if (!registrada) {
        aviso(ui, Gravedad::Aviso,
              err::textoParaUsuario(QStringLiteral("No se registró la versión del acervo instalada (ACT_ACERVO)."),
                                    errorVersion),
              kTituloActualizacion);
    }
    aviso(ui, Gravedad::Informacion,
          QStringLiteral("El proceso de importación del acervo de la biblioteca") + kCrLf +
              QStringLiteral("ha terminado satisfactoriamente.") + kCrLf + kCrLf +
              QStringLiteral("IMPORTANTE: No es necesario INDIZAR."),
          QStringLiteral("Importación exitosa"));
    // The final log line is written without a date, and only when that callback is set.
    if (ui.registroSinFecha) {
        ui.registroSinFecha(QStringLiteral("El Acervo de la Biblioteca se ha actualizado correctamente."));
    }
}

} // namespace v7::acervo
