// The program's argument handling alone: records what the application's entry would
// receive and ends, so a test can start it the way the desktop starts calvoro.
#include "runner/arguments.h"

#include <QCoreApplication>
#include <QFile>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = calvoro::entryArguments(QCoreApplication::arguments().mid(1));
    QFile record(qEnvironmentVariable("CALVORO_ARGS_RECORD"));
    if (!record.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 2;
    for (const QString& argument : arguments)
        record.write(argument.toUtf8() + '\n');
    return 0;
}
