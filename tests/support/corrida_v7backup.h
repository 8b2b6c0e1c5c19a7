// The built V7backup run as the scheduled task runs it: no arguments, stdin at /dev/null, this program's
// environment (V7_HOME, V7_REGISTRY…) with entorno added.
#pragma once

#include <QMap>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

namespace v7::test {

struct CorridaV7backup {
    int estado = -1;     // its exit status (-1 when it did not end by itself)
    QString salidaError; // its stderr, where every log line goes too
};

// Waits for its end (five minutes at most: then it is killed and the test fails).
inline CorridaV7backup correrV7backup(const QMap<QString, QString>& entorno = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = entorno.cbegin(); it != entorno.cend(); ++it) {
        env.insert(it.key(), it.value());
    }
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStringLiteral(V7_BACKUP_EXE), {});
    CorridaV7backup c;
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << "V7backup did not end";
        return c;
    }
    c.estado = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    c.salidaError = QString::fromUtf8(p.readAllStandardError());
    return c;
}

} // namespace v7::test
