/*
 * Runs the upgrade-album command, which treats several tracks as one album. It first parses the
 * arguments and checks the two either-or choices (--plan or --output, audio files or --project).
 * _tracks then builds the track list and one parallel TrackFields per track, and --artist, --album
 * and --genre override those fields. In export mode each track's ExportChoices is validated before
 * the long analysis. AlbumAnalyzer measures all tracks together and build_album_plan derives the
 * plan from that analysis; the plan is then either printed as JSON or passed, with the analysis
 * and the choices, to export_album. Once the interrupt handler is installed, every failure goes
 * through interruptible_failure.
 */
#include "vornax_music/app/cli/upgrade_album_commands.h"

#include <QDir>
#include <QFileInfo>
#include <limits>
#include <optional>
#include <utility>

#include "vornax_music/app/cli/upgrade_commands.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/json_text.h"
#include "vornax_music/services/project_io.h"
#include "vornax_music/services/tag_reader.h"
#include "vornax_music/services/upgrade/album_export.h"
#include "vornax_music/services/upgrade/album_analysis.h"
#include "vornax_music/services/upgrade/album_plan.h"
#include "vornax_music/services/upgrade/release_masters.h"

namespace vornax::cli {

namespace {

const QString UPGRADE_ALBUM_HELP = QStringLiteral(
    "Использование: krt-cli upgrade-album АУДИО… --output ПАПКА [--formats СПИСОК]\n"
    "       [--cover ОБЛОЖКА] [--artist ИСПОЛНИТЕЛЬ] [--album АЛЬБОМ] [--genre ЖАНР]\n"
    "       [--profile ПРОФИЛЬ] [--intensity ИНТЕНСИВНОСТЬ]\n"
    "       krt-cli upgrade-album --plan АУДИО… [--profile ПРОФИЛЬ] [--intensity ИНТЕНСИВНОСТЬ]\n"
    "       krt-cli upgrade-album --project ПРОЕКТ.krt.json (--plan | --output ПАПКА) …\n"
    "\n"
    "Улучшает все треки альбома вместе. Треки анализируются (по нескольку сразу),\n"
    "громкость альбома измеряется как одна программа из всех треков (EBU R128), и все\n"
    "треки получают одно общее усиление: обработка решается для каждого трека по его\n"
    "анализу, громкость — для альбома, так что разница в громкости между треками\n"
    "сохраняется. Треки берутся из аргументов по порядку или из проекта релиза\n"
    "(--project) в порядке его списка треков.\n"
    "\n"
    "С --plan план альбома выводится в стандартный вывод как JSON. С --output каждый трек\n"
    "экспортируется, как команда upgrade, в общую новую папку «{исполнитель} - {альбом} —\n"
    "KR-T Album Upgrade» с album-report.json (громкость альбома и каждого трека до и\n"
    "после); путь к ней выводится в стандартный вывод. Исходники не изменяются.\n"
    "Название, исполнитель, альбом и жанр берутся из проекта или из тегов, если не\n"
    "заданы; без тегов название — имя файла без расширения.\n"
    "\n"
    "Параметры:\n"
    "  --plan                  вывести план альбома\n"
    "  --output ПАПКА          существующая папка для результатов\n"
    "  --project ФАЙЛ          взять треки из проекта релиза\n"
    "  --formats СПИСОК        форматы, как у команды upgrade; по умолчанию flac24,mp3\n"
    "  --cover ОБЛОЖКА         изображение обложки; для mp3 обязательно (для проекта —\n"
    "                          его обложка, если не задано)\n"
    "  --artist ИСПОЛНИТЕЛЬ    исполнитель всех треков\n"
    "  --album АЛЬБОМ          название альбома\n"
    "  --genre ЖАНР            жанр всех треков\n"
    "  --profile ПРОФИЛЬ       жанровый профиль, как у команды plan; по умолчанию auto\n"
    "  --intensity ИНТЕНСИВНОСТЬ\n"
    "                          интенсивность, как у команды plan; по умолчанию standard\n"
    "  -h, --help              показать эту справку\n"
    "\n"
    "Ctrl+C прерывает работу: незаконченная папка альбома удаляется.\n"
    "\n"
    "Код завершения: 0 — успешно, 1 — ошибка (строка «{вид}: {сообщение}»),\n"
    "2 — неверные параметры, 130 — работа прервана.");

// These names serve both as the parse_arguments specification and as the keys of later lookups in
// parsed.values, so both uses must spell them the same way.
const QString OPT_PLAN = QStringLiteral("--plan");
const QString OPT_PROJECT = QStringLiteral("--project");
const QString OPT_PROFILE = QStringLiteral("--profile");
const QString OPT_INTENSITY = QStringLiteral("--intensity");
const QString OPT_OUTPUT = QStringLiteral("--output");
const QString OPT_FORMATS = QStringLiteral("--formats");
const QString OPT_COVER = QStringLiteral("--cover");
const QString OPT_ARTIST = QStringLiteral("--artist");
const QString OPT_ALBUM = QStringLiteral("--album");
const QString OPT_GENRE = QStringLiteral("--genre");

// What one track is exported as, before the options that apply to every track.
struct TrackFields {
    // Index i of a TrackFields vector always describes tracks[i]; the export loop pairs them by
    // that index.
    QString title;
    QString artist;
    QString album;
    QString genre;
};

// The album's tracks: the files given, named by their file names, or the project's tracks,
// named by their titles (the file name for a track without one); with the fields each would be
// exported with (the project's, or the file's tags, the title falling back to the file name).
std::vector<upgrade::AlbumTrack> _tracks(const ParsedArguments& parsed,
                                         std::vector<TrackFields>& fields,
                                         std::optional<QString>& project_cover) {
    std::vector<upgrade::AlbumTrack> tracks;
    // The project branch takes tracks and field values from release_album. It pushes one
    // TrackFields for each entry of album.choices.
    if (parsed.values.contains(OPT_PROJECT)) {
        const Project project = load_project(parsed.values.value(OPT_PROJECT));
        if (project.cover_source) {
            // The project's cover path is made absolute against the current directory. It becomes
            // the default cover for every track unless --cover replaces it.
            project_cover = QFileInfo(*project.cover_source).absoluteFilePath();
        }
        const upgrade::ReleaseAlbum album = upgrade::release_album(project);
        tracks = album.tracks;
        for (const upgrade::ExportChoices& choices : album.choices) {
            fields.push_back({choices.title, choices.artist, choices.album, choices.genre});
        }
    } else {
        for (const QString& file : parsed.positional) {
            const QString path = QFileInfo(file).absoluteFilePath();
            // A track from the command line is named by its file name with the extension, e.g.
            // "/music/01 Intro.flac" is named "01 Intro.flac".
            tracks.push_back({QFileInfo(path).fileName(), path});
            ReadTags tags;
            // An unreadable tag block is not an error here: empty tags fall back to
            // completeBaseName, so "01 Intro.flac" gets the title "01 Intro" and "a.b.flac" gets
            // "a.b".
            try {
                tags = read_tags(path);
            } catch (const std::exception&) {
                tags = ReadTags();
            }
            fields.push_back({tags.title.isEmpty() ? QFileInfo(path).completeBaseName() : tags.title,
                              tags.artist, tags.album, tags.genre});
        }
    }
    // With files given this cannot trigger, because _upgrade_album requires at least one
    // positional file when --project is absent; it catches a project with no tracks.
    if (tracks.empty()) throw InvalidInputError(QStringLiteral("В альбоме нет треков."));
    // Every path is checked before any analysis starts, so a single missing file stops the whole
    // album.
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
    // Any number of positional files is accepted here, from 0 up to INT_MAX. The either-or checks
    // below decide whether that count is valid.
    const ParsedArguments parsed = parse_arguments(
        arguments,
        {OPT_PROJECT, OPT_PROFILE, OPT_INTENSITY, OPT_OUTPUT, OPT_FORMATS, OPT_COVER, OPT_ARTIST,
         OPT_ALBUM, OPT_GENRE},
        {OPT_PLAN}, 0, std::numeric_limits<int>::max());
    const bool plan_only = parsed.flags.contains(OPT_PLAN);
    // Comparing the two booleans rejects both "both given" and "neither given": without --plan and
    // without --output the check is false == false, which throws.
    if (plan_only == parsed.values.contains(OPT_OUTPUT)) {
        throw UsageError(
            QStringLiteral("Укажите либо --plan, либо выходную папку: --output ПАПКА."));
    }
    // Formats are parsed even in plan mode, so an unknown format is a usage error with --plan as
    // well.
    const QStringList formats =
        export_formats_option(parsed.values.value(OPT_FORMATS, QStringLiteral("flac24,mp3")));
    const bool from_project = parsed.values.contains(OPT_PROJECT);
    // The same equality trick: files together with --project, or neither, is a usage error.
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
        // Turned into UsageError so that main returns the usage status and points to "krt-cli
        // upgrade-album --help".
        throw UsageError(error.message());
    }

    // Installed before the work and before the try, so interrupt_callback can see Ctrl+C during
    // track loading, analysis and export.
    install_interrupt_handler();
    ProgressDisplay display;
    try {
        std::vector<TrackFields> fields;
        std::optional<QString> project_cover;
        // Called inside the try, so a failed project load or a missing file is reported through
        // interruptible_failure, not as a usage error.
        const std::vector<upgrade::AlbumTrack> tracks = _tracks(parsed, fields, project_cover);
        for (TrackFields& field : fields) {
            for (const auto& [option, value] : {std::pair{OPT_ARTIST, &field.artist},
                                                std::pair{OPT_ALBUM, &field.album},
                                                std::pair{OPT_GENRE, &field.genre}}) {
                // Any given option wins even when its value is empty, and it applies to every
                // track.
                if (parsed.values.contains(option)) *value = parsed.values.value(option);
            }
            // A track without an album borrows the first track's album, e.g. "Live" on track 1 and
            // nothing on track 2 gives track 2 "Live". The front entry is visited first, so its
            // overrides are already applied before others borrow from it.
            if (field.album.isEmpty()) field.album = fields.front().album;
        }
        std::optional<QString> cover = project_cover;
        if (parsed.values.contains(OPT_COVER)) {
            // --cover replaces the project cover and is made absolute against the current
            // directory.
            cover = QFileInfo(parsed.values.value(OPT_COVER)).absoluteFilePath();
        }
        std::vector<upgrade::ExportChoices> choices;
        // Plan mode builds no ExportChoices and calls no check_export_choices, so the cover and
        // format rules checked for export do not stop a plan.
        if (!plan_only) {
            for (std::size_t i = 0; i < tracks.size(); ++i) {
                upgrade::ExportChoices track;
                track.source = tracks[i].path;
                track.title = fields[i].title;
                track.artist = fields[i].artist;
                track.album = fields[i].album;
                track.genre = fields[i].genre;
                // Every track shares one cover and one format list. The output folder is set once
                // on the album request instead of per track.
                track.cover_source = cover;
                track.formats = formats;
                // Refused before the analysis, which takes as long as the tracks.
                upgrade::check_export_choices(track);
                choices.push_back(track);
            }
        }
        const upgrade::AlbumAnalysis album =
            upgrade::AlbumAnalyzer().analyze(tracks, display.callback(), interrupt_callback());
        // The profile and intensity apply to the whole album plan built from the joint analysis.
        const upgrade::AlbumPlan plan = upgrade::build_album_plan(album, profile, intensity);
        if (plan_only) {
            // The display is finished on every path: here, after the export, and in the catch
            // handler.
            display.finish();
            print_out(json_text(plan.to_dict()));
            return EXIT_OK;
        }
        upgrade::AlbumExportRequest request;
        request.output_dir = QFileInfo(parsed.values.value(OPT_OUTPUT)).absoluteFilePath();
        // choices.front() exists because export mode pushes one entry per track and _tracks
        // refuses an empty album. An empty album name falls back to the first track's title.
        request.artist = choices.front().artist;
        request.album = choices.front().album.isEmpty() ? choices.front().title
                                                        : choices.front().album;
        request.tracks = choices;
        request.analysis = album;
        request.plan = plan;
        const upgrade::AlbumExportResult result =
            upgrade::export_album(request, display.callback(), interrupt_callback());
        display.finish();
        // Only the new album folder's path goes to standard output.
        print_out(QDir::toNativeSeparators(result.output_dir));
        return EXIT_OK;
    } catch (const std::exception& error) {
        display.finish();
        // interruptible_failure chooses the exit status for this failure.
        return interruptible_failure(error);
    }
}

}  // namespace

// The name, the summary shown in main's general help, and the handler that receives the arguments
// after the name.
std::vector<Command> upgrade_album_commands() {
    return {
        {QStringLiteral("upgrade-album"),
         QStringLiteral("улучшить все треки альбома с одной громкостью на альбом"), _upgrade_album},
    };
}

}  // namespace vornax::cli
