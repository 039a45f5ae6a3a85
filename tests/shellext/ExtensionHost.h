#pragma once

#include <QList>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

// One run of the extension's test host: the library driven as a file
// manager drives it, in a process of its own.
struct HostRun
{
    QList<int> queryResults;
    QList<qint64> queryMs;
    // "id label" of each item of the last query that gave items.
    QStringList items;
    // The other result lines by their first word ("invoke", "install", ...).
    QMultiMap<QString, QString> results;
    int exitCode = -1;
    QByteArray output;

    int result(const QString &step) const { return results.value(step).section(' ', 0, 0).toInt(); }
};

inline HostRun
runHost(const QStringList &arguments, const QString &program = CORVEXT_HOST,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
        int timeoutMs = 120000)
{
    QProcess host;
    host.setProcessEnvironment(environment);
    host.start(program, arguments);
    HostRun run;
    if (!host.waitForFinished(timeoutMs))
        return run;
    run.exitCode = host.exitCode();
    run.output = host.readAllStandardOutput() + host.readAllStandardError();
    for (const QByteArray &raw : run.output.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const QString word = line.section(' ', 0, 0);
        const QString rest = line.section(' ', 1);
        if (word == "query") {
            run.queryResults.append(rest.section(' ', 0, 0).toInt());
            run.queryMs.append(rest.section(' ', 1, 1).toLongLong());
        } else if (word == "item") {
            run.items.append(rest.section(' ', 1));
        } else if (!word.isEmpty()) {
            run.results.insert(word, rest);
        }
    }
    return run;
}
