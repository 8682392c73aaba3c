// krt-cli: the release and upgrade operations of KR-T on the command line, on the same core as the
// window and without any widget.

#include <QCoreApplication>
#include <algorithm>
#include <vector>

#include "vornax_music/app/cli/build_commands.h"
#include "vornax_music/app/cli/cli_common.h"
#include "vornax_music/app/cli/upgrade_album_commands.h"
#include "vornax_music/app/cli/upgrade_commands.h"
#include "vornax_music/platform/brand.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace vornax::cli;

namespace {

// Every command group adds its commands here with one line.
std::vector<Command> _all_commands() {
    // Groups are joined in a fixed order: build, then upgrade, then upgrade-album. That order is
    // the help listing order and the lookup order in main, so with duplicate names the first one
    // wins.
    std::vector<Command> out;
    for (std::vector<Command> group :
         {build_commands(), upgrade_commands(), upgrade_album_commands()}) {
        out.insert(out.end(), group.begin(), group.end());
    }
    return out;
}

QString _general_help(const std::vector<Command>& commands) {
    QString text = QStringLiteral(
                       "Использование: krt-cli КОМАНДА [ПАРАМЕТРЫ]\n"
                       "\n"
                       "%1 %2 — подготовка музыкального релиза из командной строки.\n"
                       "\n"
                       "Команды:\n")
                       .arg(vornax::brand::APP_NAME, vornax::brand::VERSION);
    // The summaries stand in one column, at least two spaces after the longest name.
    qsizetype width = 12;
    // Example: with a longest name "upgrade-album" (13 characters), width = max(12, 13 + 2) = 15,
    // so every summary starts at the same column.
    for (const Command& command : commands) width = std::max(width, command.name.size() + 2);
    for (const Command& command : commands) {
        // leftJustified pads with spaces and does not truncate, so a name longer than width still
        // prints in full.
        text += QStringLiteral("  %1%2\n").arg(command.name.leftJustified(width), command.summary);
    }
    text += QStringLiteral(
        "\n"
        "Справка по команде: krt-cli КОМАНДА --help");
    return text;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef Q_OS_WIN
    // Sets the console output code page to UTF-8 before anything is printed.
    SetConsoleOutputCP(CP_UTF8);
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("krt-cli"));
    QCoreApplication::setApplicationVersion(vornax::brand::VERSION);

    const std::vector<Command> commands = _all_commands();
    // mid(1) drops the program path, so the first element is the command name.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty()) {
        // Without a command the help goes to standard error with the usage status, unlike an
        // explicit help request.
        print_err(_general_help(commands));
        return EXIT_USAGE;
    }
    const QString& name = arguments.first();
    if (name == u"-h" || name == u"--help" || name == u"help") {
        print_out(_general_help(commands));
        return EXIT_OK;
    }
    if (name == u"--version") {
        print_out(vornax::brand::VERSION);
        return EXIT_OK;
    }
    for (const Command& command : commands) {
        if (command.name != name) continue;
        try {
            // The command gets only the arguments after its name, and its return value becomes the
            // process exit status.
            return command.run(arguments.mid(1));
        } catch (const UsageError& error) {
            print_err(error.message());
            print_err(QStringLiteral("Справка: krt-cli %1 --help").arg(name));
            return EXIT_USAGE;
        } catch (const std::exception& error) {
            print_failure(error);
            return EXIT_FAILED;
        }
    }
    // Reached only when no registered name matches the first argument.
    print_err(QStringLiteral("Неизвестная команда: %1").arg(name));
    print_err(_general_help(commands));
    return EXIT_USAGE;
}
