#include "loadround.h"
#include "officecommand.h"

#include <QFileInfo>
#include <QStringList>

// counsel-load-round: the round's CSV files into the database in one transaction
// (counsel-load-round --help).
int main(int argc, char** argv)
{
    // First of all: it blocks INT, TERM and HUP before any other thread starts.
    counsel::office::OfficeCommand command(QStringLiteral("load-round"), QStringLiteral("load-round"),
                                           QStringLiteral("nothing was loaded"));
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const QString name = argc > 0 ? QFileInfo(QString::fromLocal8Bit(argv[0])).fileName() : QStringLiteral("load-round");
    counsel::office::RoundLoader loader(command, name);
    return command.run([&] { loader.run(arguments); },
                       [&](const counsel::office::OfficeCommand::Stopped& stopped) { return loader.stoppedWords(stopped); });
}
