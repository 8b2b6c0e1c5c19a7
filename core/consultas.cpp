/*
 * Wraps the SQL layer's recordset and action calls in result shapes: valor reads the first column
 * of the first row, filas hands back the open recordset, columna walks that recordset row by row,
 * and the ejecutar pair run statements, the bound form straight on the shared connection. Where
 * the layer fails without text, a fixed message is put in error.
 */
#include "core/consultas.h"

#include "core/session.h"

namespace v7::sql {

Valor valor(const QString& sql) {
    Valor v;
    int total = 0;
    RecordsetPtr rs = ExecuteSQLrs(sql, total, v.error);
    if (!rs) {
        if (v.error.isEmpty()) {
            v.error = QStringLiteral("La consulta no devolvió resultados.");
        }
        return v;
    }
    // An empty result is not an error: hayFila stays false, valor stays empty and ok() holds.
    v.hayFila = !rs->eof();
    if (v.hayFila && rs->fieldCount() > 0) {
        v.valor = rs->value(0);
    }
    return v;
}

Filas filas(const QString& sql) {
    Filas f;
    int total = 0;
    f.rs = ExecuteSQLrs(sql, total, f.error);
    if (!f.rs && f.error.isEmpty()) {
        f.error = QStringLiteral("La consulta no devolvió resultados.");
    }
    return f;
}

Columna columna(const QString& sql) {
    Columna c;
    const Filas f = filas(sql);
    if (!f.ok()) {
        c.error = f.error;
        return c;
    }
    // Starts from the row filas left the recordset on, its first.
    for (; !f.rs->eof(); f.rs->moveNext()) {
        c.valores << f.rs->text(0);
    }
    return c;
}

Hecho ejecutar(const QString& sql) {
    Hecho h;
    if (!ExecuteSQLaction(sql, h.filas, h.error) && h.error.isEmpty()) {
        h.error = QStringLiteral("No se pudo ejecutar la instrucción.");
    }
    return h;
}

Hecho ejecutar(const QString& sql, const QVector<db::Parametro>& parametros) {
    Hecho h;
    db::Connection& c = conexionPrincipal();
    qint64 n = 0;
    db::DbError e;
    if (!c.execute(sql, parametros, n, e)) {
        h.error = sqlErrorText(e, QStringLiteral("ExecuteSQLaction"), sql);
        return h;
    }
    // An affected count beyond int is clamped, so 3000000000 becomes INT_MAX.
    h.filas = int(qBound(qint64(INT_MIN), n, qint64(INT_MAX)));
    return h;
}

db::Transaccion transaccion() {
    auto& s = sesion();
    if (!s.ConexionPrincipal) {
        (void)conexionPrincipal(); // makes the shared connection object
    }
    return db::Transaccion(s.ConexionPrincipal);
}

} // namespace v7::sql
