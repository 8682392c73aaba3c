#include "vornax_music/app/cli/upgrade_album_commands.h"

#include <QDir>
#include <QFileInfo>
#include <limits>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/json_text.h"
#include "vornax_music/services/project_io.h"
#include "vornax_music/services/upgrade/album_analysis.h"
#include "vornax_music/services/upgrade/album_plan.h"

namespace vornax::cli {

namespace {

const QString UPGRADE_ALBUM_HELP = QStringLiteral(
    "Использование: krt-cli upgrade-album --plan АУДИО… [--profile ПРОФИЛЬ]\n"
    "       [--intensity ИНТЕНСИВНОСТЬ]\n"
    "       krt-cli upgrade-album --plan --project ПРОЕКТ.krt.json [--profile ПРОФИЛЬ]\n"
    "       [--intensity ИНТЕНСИВНОСТЬ]\n"
    "\n"
    "Анализирует все треки альбома (по нескольку сразу) и выводит в стандартный вывод\n"
    "план альбома как JSON: громкость альбома, измеренную как одна программа из всех\n"
    "треков (EBU R128), одно общее усиление для всех треков и план каждого трека —\n"
    "обработка решается для каждого трека по его анализу, громкость — для альбома, так\n"
    "что разница в громкости между треками сохраняется. Ход анализа — в стандартный\n"
    "поток ошибок. Треки берутся из аргументов по порядку или из проекта релиза\n"
    "(--project) в порядке его списка треков.\n"
    "\n"
    "Параметры:\n"
    "  --plan                  вывести план альбома (обязательно)\n"
    "  --project ФАЙЛ          взять треки из проекта релиза\n"
    "  --profile ПРОФИЛЬ       жанровый профиль, как у команды plan; по умолчанию auto\n"
    "  --intensity ИНТЕНСИВНОСТЬ\n"
    "                          интенсивность, как у команды plan; по умолчанию standard\n"
    "  -h, --help              показать эту справку\n"
    "\n"
    "Ctrl+C прерывает анализ.\n"
    "\n"
    "Код завершения: 0 — успешно, 1 — ошибка (строка «{вид}: {сообщение}»),\n"
    "2 — неверные параметры, 130 — анализ прерван.");

const QString OPT_PLAN = QStringLiteral("--plan");
const QString OPT_PROJECT = QStringLiteral("--project");
const QString OPT_PROFILE = QStringLiteral("--profile");
const QString OPT_INTENSITY = QStringLiteral("--intensity");

// The album's tracks: the files given, named by their file names, or the project's tracks,
// named by their titles (the file name for a track without one).
std::vector<upgrade::AlbumTrack> _tracks(const ParsedArguments& parsed) {
    std::vector<upgrade::AlbumTrack> tracks;
    if (parsed.values.contains(OPT_PROJECT)) {
        const Project project = load_project(parsed.values.value(OPT_PROJECT));
        for (const Track& track : project.tracks) {
            const QString path = QFileInfo(track.source).absoluteFilePath();
            tracks.push_back({track.title.isEmpty() ? QFileInfo(path).fileName() : track.title,
                              path});
        }
    } else {
        for (const QString& file : parsed.positional) {
            const QString path = QFileInfo(file).absoluteFilePath();
            tracks.push_back({QFileInfo(path).fileName(), path});
        }
    }
    if (tracks.empty()) throw InvalidInputError(QStringLiteral("В альбоме нет треков."));
    for (const upgrade::AlbumTrack& track : tracks) {
        if (!QFileInfo(track.path).isFile()) {
            throw InvalidInputError(
                QStringLiteral("Файл не найден: %1").arg(QDir::toNativeSeparators(track.path)));
        }
    }
    return tracks;
}

int _upgrade_album(const QStringList& arguments) {
    if (wants_help(arguments)) {
        print_out(UPGRADE_ALBUM_HELP);
        return EXIT_OK;
    }
    const ParsedArguments parsed = parse_arguments(
        arguments, {OPT_PROJECT, OPT_PROFILE, OPT_INTENSITY}, {OPT_PLAN}, 0, std::numeric_limits<int>::max());
    if (!parsed.flags.contains(OPT_PLAN)) {
        throw UsageError(QStringLiteral("Укажите --plan: команда выводит план альбома."));
    }
    const bool from_project = parsed.values.contains(OPT_PROJECT);
    if (from_project == !parsed.positional.isEmpty()) {
        throw UsageError(QStringLiteral("Укажите либо аудиофайлы, либо --project ФАЙЛ."));
    }
    upgrade::GenreProfile profile = upgrade::GenreProfile::AUTO;
    upgrade::Intensity intensity = upgrade::Intensity::STANDARD;
    try {
        if (parsed.values.contains(OPT_PROFILE)) {
            profile = upgrade::genre_profile_from_text(parsed.values.value(OPT_PROFILE));
        }
        if (parsed.values.contains(OPT_INTENSITY)) {
            intensity = upgrade::intensity_from_text(parsed.values.value(OPT_INTENSITY));
        }
    } catch (const InvalidInputError& error) {
        throw UsageError(error.message());
    }

    install_interrupt_handler();
    ProgressDisplay display;
    try {
        const std::vector<upgrade::AlbumTrack> tracks = _tracks(parsed);
        const upgrade::AlbumAnalysis album =
            upgrade::AlbumAnalyzer().analyze(tracks, display.callback(), interrupt_callback());
        display.finish();
        print_out(json_text(upgrade::build_album_plan(album, profile, intensity).to_dict()));
        return EXIT_OK;
    } catch (const std::exception& error) {
        display.finish();
        print_failure(error);
        return interrupt_requested.load() ? EXIT_INTERRUPTED : EXIT_FAILED;
    }
}

}  // namespace

std::vector<Command> upgrade_album_commands() {
    return {
        {QStringLiteral("upgrade-album"),
         QStringLiteral("план улучшения альбома: одна громкость на все треки"), _upgrade_album},
    };
}

}  // namespace vornax::cli
