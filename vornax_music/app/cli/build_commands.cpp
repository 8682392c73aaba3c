/*
 * Implements the three krt-cli commands that work on a saved project file: validate, names and
 * build. Each command answers -h or --help first, then parses its arguments down to exactly one
 * positional project path, loads the project and does its work. Any std::exception from that work
 * is caught and becomes the "{kind}: {message}" line on standard error plus an exit status.
 * validate and build install the Ctrl+C handler and pass interrupt_callback into the long audio
 * checks or the build, so a Ctrl+C ends them through interruptible_failure with status 130.
 * build_commands hands the name, summary and entry function of each command to the dispatcher.
 */
#include "vornax_music/app/cli/build_commands.h"

#include <QDir>
#include <algorithm>

#include "vornax_music/domain/loudness.h"
#include "vornax_music/domain/store_rules.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/json_text.h"
#include "vornax_music/services/accepted_findings.h"
#include "vornax_music/services/audio_check.h"
#include "vornax_music/services/build_request.h"
#include "vornax_music/services/project_checks.h"
#include "vornax_music/services/project_io.h"
#include "vornax_music/services/release_staging.h"

namespace vornax::cli {

namespace {

// Help for validate; the exit codes it lists are the ones _validate returns: EXIT_OK, EXIT_FAILED,
// or EXIT_INTERRUPTED through interruptible_failure.
const QString VALIDATE_HELP = QStringLiteral(
    "Использование: krt-cli validate ПРОЕКТ [--loudness] [--json]\n"
    "\n"
    "Проверяет сохранённый файл проекта так же, как сборка перед записью: сначала "
    "проект,\n"
    "затем обложку, затем требования площадок (метаданные, звук, обложка). Каждый "
    "исходник\n"
    "декодируется целиком: повреждённый или обрезанный файл — ошибка. Каждая находка\n"
    "выводится отдельной строкой: «error: …», «warning: …» или «advice: …» (совет).\n"
    "Папку прерванной сборки в выходной папке команда называет предупреждением.\n"
    "\n"
    "Результаты проверки исходников хранятся в кэше пользователя "
    "($XDG_CACHE_HOME/krt,\n"
    "по умолчанию ~/.cache/krt; переменная KRT_CACHE_DIR задаёт другую папку): "
    "файл,\n"
    "который уже проверяли, повторно не декодируется.\n"
    "\n"
    "Параметры:\n"
    "  --loudness      вывести громкость (LUFS), истинный пик (dBTP) каждого трека и "
    "то,\n"
    "                  насколько его приглушат стриминговые площадки\n"
    "  --json          вывести находки массивом JSON: severity, message, field, rule,\n"
    "                  track (номер или null) и stores у каждой\n"
    "  -h, --help      показать эту справку\n"
    "\n"
    "Код завершения: 0 — ошибок нет, 1 — есть ошибки или проект не открылся, 130 — "
    "проверка\n"
    "прервана (Ctrl+C).");

const QString NAMES_HELP = QStringLiteral(
    "Использование: krt-cli names ПРОЕКТ\n"
    "\n"
    "Выводит имена готовых файлов по одному в строке, как их показывает "
    "предпросмотр\n"
    "страницы сборки: шаблон имён и формат готовых файлов берутся из проекта.\n"
    "\n"
    "Параметры:\n"
    "  -h, --help      показать эту справку\n"
    "\n"
    "Код завершения: 0 — успешно, 1 — проект не открылся.");

const QString BUILD_HELP = QStringLiteral(
    "Использование: krt-cli build ПРОЕКТ [--output ПАПКА] [--allow-cmyk]\n"
    "\n"
    "Собирает релиз из сохранённого файла проекта в новую папку релиза внутри "
    "выходной\n"
    "папки проекта. Ход сборки показывается в стандартном потоке ошибок, путь "
    "к папке\n"
    "релиза выводится в стандартный вывод. Пока сборка идёт, файлы пишутся в "
    "скрытую\n"
    "папку рядом с папкой релиза; папка релиза появляется под своим именем, "
    "только когда\n"
    "всё записано и проверено. Исходники проверяются так же, как в «validate», "
    "с тем же\n"
    "кэшем.\n"
    "\n"
    "Параметры:\n"
    "  --output ПАПКА  собрать в эту выходную папку вместо указанной в "
    "проекте\n"
    "  --allow-cmyk    разрешить безопасное преобразование CMYK-копии обложки "
    "в sRGB\n"
    "  -h, --help      показать эту справку\n"
    "\n"
    "Ctrl+C прерывает сборку: она останавливается и убирает незаконченную "
    "папку.\n"
    "\n"
    "Код завершения: 0 — релиз собран, 1 — ошибка (строка «{вид}: "
    "{сообщение}»),\n"
    "130 — сборка прервана.");

// Per track: its number and file, then the lines the window's track details show.
void _print_loudness(const Project& project, const AudioChecks& audio) {
    // An empty line separates the loudness block from the findings printed before it.
    print_out(QString());
    print_out(QStringLiteral("Громкость:"));
    for (std::size_t i = 0; i < project.tracks.size(); ++i) {
        const Track& track = project.tracks[i];
        const QString head = QStringLiteral("Трек № %1 «%2»")
                                 .arg(track.number)
                                 .arg(QFileInfo(track.source).fileName());
        // The audio results are looked up by the track's position i in project.tracks, not by
        // track.number. A track with no entry, or with no detail lines, is reported as not
        // measured.
        const auto found = audio.find(i);
        const QStringList lines =
            found == audio.end() ? QStringList() : loudness_details(found->second);
        if (lines.isEmpty()) {
            print_out(head + QStringLiteral(": громкость не измерена"));
            continue;
        }
        // The head line carries the one-cell summary, and each detail line follows it, indented by
        // two spaces.
        print_out(head + QStringLiteral(": ") + loudness_cell(found->second));
        for (const QString& line : lines) print_out(QStringLiteral("  ") + line);
    }
}

// Every finding as an object; the basic checks have an empty rule and no stores.
Json _findings_json(const std::vector<RuledIssue>& findings) {
    Json out = Json::array();
    for (const RuledIssue& issue : findings) {
        Json stores = Json::array();
        // When find_store_rule knows no rule of that name, as with the basic checks' empty rule,
        // "stores" stays an empty array.
        if (const StoreRule* rule = find_store_rule(issue.rule)) {
            for (const QString& store : rule->stores) stores.push_back(to_std(store));
        }
        Json item = Json::object();
        item["severity"] = to_std(issue.severity);
        item["message"] = to_std(issue.message);
        item["field"] = to_std(issue.field);
        item["rule"] = to_std(issue.rule);
        // A finding with no track becomes JSON null rather than a number, which matches "track
        // (номер или null)" in the help.
        item["track"] = issue.track ? Json(*issue.track) : Json(nullptr);
        item["stores"] = stores;
        out.push_back(std::move(item));
    }
    return out;
}

// What a staging folder in the output folder means to the user.
QString _staging_finding(const StagingFolder& folder) {
    const QString name = QDir::toNativeSeparators(folder.path);
    // An abandoned folder is left over from an interrupted build; any other staging folder belongs
    // to a build still running. Both are reported only as warnings.
    if (folder.abandoned()) {
        return QStringLiteral("В выходной папке осталась папка прерванной сборки «%1»: её уберёт "
                              "следующая сборка в эту папку.")
            .arg(name);
    }
    return QStringLiteral("В выходной папке идёт сборка: папка «%1».").arg(name);
}

int _validate(const QStringList& arguments) {
    if (wants_help(arguments)) {
        print_out(VALIDATE_HELP);
        return EXIT_OK;
    }
    // Takes exactly one positional argument (min and max are both 1), only the two flags and no
    // value options. A UsageError thrown here is outside the try, so it leaves _validate instead
    // of going through interruptible_failure.
    const ParsedArguments parsed = parse_arguments(
        arguments, {}, {QStringLiteral("--loudness"), QStringLiteral("--json")}, 1, 1);
    // Installed before loading, so a Ctrl+C during the full decoding of every source sets the flag
    // that interrupt_callback reports.
    install_interrupt_handler();
    try {
        const Project project = load_project(parsed.positional[0]);
        const AudioChecks audio = run_audio_checks(project, interrupt_callback());
        // The cover's printed text is read before the checks, which only look the reading up.
        cover_reading(project, true);
        const std::vector<RuledIssue> findings = ruled_build_findings(project, false, audio);
        // The exit status depends only on whether any finding is an error; warnings and advice
        // alone still give EXIT_OK.
        const bool has_error = std::any_of(findings.begin(), findings.end(),
                                           [](const Issue& issue) { return issue.is_error(); });
        if (parsed.flags.contains(QStringLiteral("--json"))) {
            print_out(json_text(_findings_json(findings)));
        } else {
            for (const Issue& issue : findings)
                print_out(issue.severity + QStringLiteral(": ") + issue.message);
            // Staging folders are listed only in the plain output, only when the project names a
            // non-empty output folder, and they never change the exit status.
            if (project.output_dir && !project.output_dir->isEmpty()) {
                for (const StagingFolder& folder : staging_folders(*project.output_dir)) {
                    print_out(QStringLiteral("warning: ") + _staging_finding(folder));
                }
            }
        }
        // Loudness is printed after the findings in both output modes.
        if (parsed.flags.contains(QStringLiteral("--loudness"))) _print_loudness(project, audio);
        return has_error ? EXIT_FAILED : EXIT_OK;
    } catch (const std::exception& error) {
        // A failed load, a failed check or an interruption all end here. The status is 130 when
        // Ctrl+C was pressed and 1 otherwise.
        return interruptible_failure(error);
    }
}

int _names(const QStringList& arguments) {
    if (wants_help(arguments)) {
        print_out(NAMES_HELP);
        return EXIT_OK;
    }
    // names installs no interrupt handler, so every caught failure gives EXIT_FAILED.
    const ParsedArguments parsed = parse_arguments(arguments, {}, {}, 1, 1);
    try {
        const Project project = load_project(parsed.positional[0]);
        for (const QString& name : ready_file_names(project)) print_out(name);
        return EXIT_OK;
    } catch (const std::exception& error) {
        print_failure(error);
        return EXIT_FAILED;
    }
}

int _build(const QStringList& arguments) {
    if (wants_help(arguments)) {
        print_out(BUILD_HELP);
        return EXIT_OK;
    }
    // --output takes a value, either "--output DIR" or "--output=DIR"; --allow-cmyk is a flag.
    const ParsedArguments parsed = parse_arguments(arguments, {QStringLiteral("--output")},
                                                   {QStringLiteral("--allow-cmyk")}, 1, 1);
    install_interrupt_handler();
    // Created outside the try so that the catch can end the bar line before the failure line is
    // printed.
    ProgressDisplay display;
    try {
        // The request holds the loaded project, the CMYK permission and the accepted findings read
        // for the same project path.
        BuildRequest request{load_project(parsed.positional[0]),
                             parsed.flags.contains(QStringLiteral("--allow-cmyk")),
                             load_accepted_findings(parsed.positional[0])};
        // --output replaces the project's output folder, after output_folder_path has turned it
        // into a folder path.
        if (parsed.values.contains(QStringLiteral("--output"))) {
            request.project.output_dir =
                output_folder_path(parsed.values.value(QStringLiteral("--output")));
        }
        const BuildResult result = run_build(request, display.callback(), interrupt_callback());
        // The bar line is ended first, so the path that follows starts on a fresh line.
        display.finish();
        // Only the release folder path goes to standard output, while progress goes to standard
        // error, so a script can capture the path on its own.
        print_out(QDir::toNativeSeparators(result.output_dir));
        return EXIT_OK;
    } catch (const std::exception& error) {
        display.finish();
        return interruptible_failure(error);
    }
}

}  // namespace

// The command list, in this order, with the summary shown for each in the general help.
std::vector<Command> build_commands() {
    return {
        {QStringLiteral("validate"), QStringLiteral("проверить проект и обложку"), _validate},
        {QStringLiteral("names"), QStringLiteral("показать имена готовых файлов"), _names},
        {QStringLiteral("build"), QStringLiteral("собрать релиз из файла проекта"), _build},
    };
}

}  // namespace vornax::cli
