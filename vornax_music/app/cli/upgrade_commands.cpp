/*
 * Runs the single-track commands analyze, plan, preview and upgrade, and exposes the --formats
 * parser to upgrade-album. Each handler prints its help on request and parses its options. Bad
 * options are turned into UsageError before any work, so main maps them to the usage status. The
 * work then runs inside _with_progress, which installs the Ctrl+C handler, owns the progress
 * display and turns exceptions into an exit status through interruptible_failure. The commands
 * share one path: the damaged-source check, an AudioAnalyzer analysis, and build_processing_plan
 * with the chosen profile and intensity. That path ends in JSON on standard output, preview files
 * copied into a folder, or an export followed by a loudness summary on print_err.
 */
#include "vornax_music/app/cli/upgrade_commands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <optional>

#include "vornax_music/domain/loudness.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/files.h"
#include "vornax_music/platform/number_format.h"
#include "vornax_music/platform/json_text.h"
#include "vornax_music/services/tag_reader.h"
#include "vornax_music/services/upgrade/analyzer.h"
#include "vornax_music/services/upgrade/export_request.h"
#include "vornax_music/services/upgrade/export_summary.h"
#include "vornax_music/services/upgrade/exporter.h"
#include "vornax_music/services/upgrade/planner.h"
#include "vornax_music/services/upgrade/preview.h"

namespace vornax::cli {

namespace {

using upgrade::AnalysisResult;
using upgrade::GenreProfile;
using upgrade::Intensity;
using upgrade::ProcessingPlan;

// The page starts with FLAC and MP3 ticked.
const QString DEFAULT_FORMATS = QStringLiteral("flac24,mp3");

const QString ANALYZE_HELP = QStringLiteral(
    "Использование: krt-cli analyze АУДИО\n"
    "\n"
    "Измеряет весь трек так же, как страница апгрейда: громкость EBU R128, true peak,\n"
    "статистику сигнала и низ. Результат выводится в стандартный вывод как JSON,\n"
    "ход анализа — в стандартный поток ошибок.\n"
    "\n"
    "Параметры:\n"
    "  -h, --help      показать эту справку\n"
    "\n"
    "Ctrl+C прерывает анализ.\n"
    "\n"
    "Код завершения: 0 — успешно, 1 — ошибка (строка «{вид}: {сообщение}»),\n"
    "130 — анализ прерван.");

const QString PLAN_HELP = QStringLiteral(
    "Использование: krt-cli plan АУДИО [--profile ПРОФИЛЬ] [--intensity ИНТЕНСИВНОСТЬ]\n"
    "       krt-cli plan --analysis АНАЛИЗ.json [--profile ПРОФИЛЬ] [--intensity ИНТЕНСИВНОСТЬ]\n"
    "\n"
    "Строит план обработки из анализа трека и выводит в стандартный вывод JSON-объект\n"
    "с двумя ключами: «plan» — план, «filters» — цепочка фильтров FFmpeg по порядку.\n"
    "Анализ берётся из аудиофайла (он измеряется заново) или из JSON, который вывела\n"
    "команда analyze, — тогда аудио не нужно.\n"
    "\n"
    "Параметры:\n"
    "  --analysis ФАЙЛ         взять готовый анализ из JSON-файла\n"
    "  --profile ПРОФИЛЬ       жанровый профиль: название («Рок / панк») или имя\n"
    "                          (auto, rock, metal, acoustic, hiphop, electronic, demo);\n"
    "                          по умолчанию auto\n"
    "  --intensity ИНТЕНСИВНОСТЬ\n"
    "                          интенсивность: название («Плотно») или имя (gentle,\n"
    "                          standard, dense); по умолчанию standard\n"
    "  -h, --help              показать эту справку\n"
    "\n"
    "Код завершения: 0 — успешно, 1 — ошибка (строка «{вид}: {сообщение}»),\n"
    "2 — неверные параметры, 130 — анализ прерван.");

const QString UPGRADE_HELP = QStringLiteral(
    "Использование: krt-cli upgrade АУДИО --output ПАПКА [--formats СПИСОК] [--cover ОБЛОЖКА]\n"
    "       [--title НАЗВАНИЕ] [--artist ИСПОЛНИТЕЛЬ] [--album АЛЬБОМ] [--genre ЖАНР]\n"
    "       [--profile ПРОФИЛЬ] [--intensity ИНТЕНСИВНОСТЬ]\n"
    "\n"
    "Анализирует трек, строит план и экспортирует улучшенный результат, как страница\n"
    "апгрейда: в новую папку «{исполнитель} - {название} — KR-T Upgrade» внутри выходной\n"
    "папки, с processing-report.json. Исходник не изменяется. Ход работы показывается в\n"
    "стандартном потоке ошибок, путь к новой папке выводится в стандартный вывод.\n"
    "В конце в стандартный поток ошибок выводится громкость и true peak каждого файла\n"
    "до и после обработки, а если результат тише исходника, — почему.\n"
    "\n"
    "Название, исполнитель, альбом и жанр берутся из тегов исходника, если не заданы;\n"
    "без тегов название и альбом — имя файла без расширения, а пустой альбом заменяется\n"
    "названием. Название и исполнитель обязательны.\n"
    "\n"
    "Параметры:\n"
    "  --output ПАПКА          существующая папка для результатов (обязательно)\n"
    "  --formats СПИСОК        форматы через запятую: wav24 (мастер WAV 24-bit), flac24\n"
    "                          (мастер FLAC 24-bit), mp3 (MP3 320 для публикации);\n"
    "                          по умолчанию flac24,mp3\n"
    "  --cover ОБЛОЖКА         изображение обложки; для mp3 обязательно\n"
    "  --title НАЗВАНИЕ        название трека\n"
    "  --artist ИСПОЛНИТЕЛЬ    исполнитель\n"
    "  --album АЛЬБОМ          название релиза\n"
    "  --genre ЖАНР            жанр\n"
    "  --profile ПРОФИЛЬ       жанровый профиль, как у команды plan; по умолчанию auto\n"
    "  --intensity ИНТЕНСИВНОСТЬ\n"
    "                          интенсивность, как у команды plan; по умолчанию standard\n"
    "  -h, --help              показать эту справку\n"
    "\n"
    "Ctrl+C прерывает работу: незаконченная папка результата удаляется.\n"
    "\n"
    "Код завершения: 0 — результат экспортирован, 1 — ошибка (строка «{вид}: "
    "{сообщение}»),\n"
    "2 — неверные параметры, 130 — работа прервана.");

const QString PREVIEW_HELP = QStringLiteral(
    "Использование: krt-cli preview АУДИО --output ПАПКА [--profile ПРОФИЛЬ]\n"
    "       [--intensity ИНТЕНСИВНОСТЬ] [--start СЕКУНДЫ]\n"
    "\n"
    "Анализирует трек, строит план и записывает в выходную папку оба отрезка A/B-превью,\n"
    "которые сыграла бы страница апгрейда: original-loudness-matched.wav (оригинал) и\n"
    "krt-loudness-matched.wav (после обработки), 16-bit PCM, на одной громкости. Пути к\n"
    "ним выводятся в стандартный вывод, отрезок и уровень сравнения — в стандартный поток\n"
    "ошибок. Файлы с такими именами в выходной папке заменяются.\n"
    "\n"
    "Параметры:\n"
    "  --output ПАПКА          существующая папка для двух файлов (обязательно)\n"
    "  --profile ПРОФИЛЬ       жанровый профиль, как у команды plan; по умолчанию auto\n"
    "  --intensity ИНТЕНСИВНОСТЬ\n"
    "                          интенсивность, как у команды plan; по умолчанию standard\n"
    "  --start СЕКУНДЫ         начало отрезка; по умолчанию середина трека, как на\n"
    "                          странице\n"
    "  -h, --help              показать эту справку\n"
    "\n"
    "Ctrl+C прерывает работу.\n"
    "\n"
    "Код завершения: 0 — превью записано, 1 — ошибка (строка «{вид}: {сообщение}»),\n"
    "2 — неверные параметры, 130 — работа прервана.");

// These names are both the parse_arguments specification and the keys of the lookups, so both uses
// must match exactly.
const QString OPT_ANALYSIS = QStringLiteral("--analysis");
const QString OPT_START = QStringLiteral("--start");
const QString OPT_PROFILE = QStringLiteral("--profile");
const QString OPT_INTENSITY = QStringLiteral("--intensity");
const QString OPT_OUTPUT = QStringLiteral("--output");
const QString OPT_FORMATS = QStringLiteral("--formats");
const QString OPT_COVER = QStringLiteral("--cover");
const QString OPT_TITLE = QStringLiteral("--title");
const QString OPT_ARTIST = QStringLiteral("--artist");
const QString OPT_ALBUM = QStringLiteral("--album");
const QString OPT_GENRE = QStringLiteral("--genre");

// A profile or intensity given on the command line; a text that names none is a usage error.
template <typename E>
E _choice(const ParsedArguments& parsed, const QString& option, E fallback,
          E (*from_text)(const QString&)) {
    // An absent option returns the fallback without calling from_text.
    if (!parsed.values.contains(option)) return fallback;
    try {
        return from_text(parsed.values.value(option));
    } catch (const InvalidInputError& error) {
        // Rethrown as UsageError so main gives the usage exit status and the hint to the command's
        // --help, instead of the failure status.
        throw UsageError(error.message());
    }
}

GenreProfile _profile(const ParsedArguments& parsed) {
    // The option text goes unchanged to genre_profile_from_text; any text it refuses becomes a
    // usage error.
    return _choice(parsed, OPT_PROFILE, GenreProfile::AUTO, &upgrade::genre_profile_from_text);
}

Intensity _intensity(const ParsedArguments& parsed) {
    return _choice(parsed, OPT_INTENSITY, Intensity::STANDARD, &upgrade::intensity_from_text);
}

// The formats of a "--formats" list in the page's fixed order, each once.
QStringList _formats(const QString& list) {
    QStringList chosen;
    // SkipEmptyParts drops the gap in "a,,b". An item made only of spaces survives the split,
    // becomes empty after trimming, and is skipped by the next check. For example, " FLAC24 ,
    // mp3," yields "flac24" and "mp3".
    for (const QString& item : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString id = item.trimmed().toLower();
        if (id.isEmpty()) continue;
        // Ids are checked after trimming and lowering. The message shows the item trimmed but with
        // its original case.
        if (!upgrade::export_format(id)) {
            throw UsageError(QStringLiteral("Неизвестный формат: %1 (допустимы wav24, flac24, mp3)")
                                 .arg(item.trimmed()));
        }
        chosen << id;
    }
    // Order and duplicates are left to ordered_export_formats, so the user's order in the list
    // does not matter.
    return upgrade::ordered_export_formats(chosen);
}

AnalysisResult _read_analysis(const QString& path) {
    QFile file(path);
    // An unopenable file raises FileSystemError carrying the native path and Qt's error text.
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Не удалось открыть файл анализа %1: %2")
                                  .arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    const QString what = QStringLiteral("Файл анализа %1").arg(QFileInfo(path).fileName());
    // Reading is capped at MAX_JSON_FILE_BYTES; `what` is the description passed along with the
    // cap.
    const QByteArray bytes = read_capped(file, MAX_JSON_FILE_BYTES, what);
    // The bytes are parsed strictly and then turned into an AnalysisResult with from_dict, so the
    // plan command never measures the audio when --analysis is given.
    return AnalysisResult::from_dict(parse_json_strict(bytes, QFileInfo(path).fileName()));
}

// Runs `body` with the progress display and Ctrl+C as cancel; maps the outcome to the exit
// status of krt-cli build.
int _with_progress(const std::function<void(ProgressDisplay&)>& body) {
    // Installed before the display and the body, so interrupt_callback inside the body observes
    // Ctrl+C.
    install_interrupt_handler();
    ProgressDisplay display;
    try {
        // Each body calls display.finish itself before printing its results; on an exception the
        // handler below finishes it instead.
        body(display);
        // Success is always EXIT_OK; the bodies print their results instead of returning them.
        return EXIT_OK;
    } catch (const std::exception& error) {
        display.finish();
        return interruptible_failure(error);
    }
}

int _analyze(const QStringList& arguments) {
    if (wants_help(arguments)) {
        print_out(ANALYZE_HELP);
        return EXIT_OK;
    }
    // Exactly one positional file and no options.
    const ParsedArguments parsed = parse_arguments(arguments, {}, {}, 1, 1);
    return _with_progress([&](ProgressDisplay& display) {
        // Runs before the analysis, with the same interrupt callback.
        upgrade::refuse_damaged_source(parsed.positional[0], interrupt_callback());
        const AnalysisResult analysis = upgrade::AudioAnalyzer().analyze(
            parsed.positional[0], display.callback(), interrupt_callback());
        display.finish();
        print_out(json_text(analysis.to_dict()));
    });
}

int _plan(const QStringList& arguments) {
    if (wants_help(arguments)) {
        print_out(PLAN_HELP);
        return EXIT_OK;
    }
    const ParsedArguments parsed =
        parse_arguments(arguments, {OPT_ANALYSIS, OPT_PROFILE, OPT_INTENSITY}, {}, 0, 1);
    const bool from_file = parsed.values.contains(OPT_ANALYSIS);
    // Both an audio file and --analysis make true == true, and neither makes false == false;
    // either way it is a usage error.
    if (from_file == !parsed.positional.isEmpty()) {
        throw UsageError(QStringLiteral("Укажите либо аудиофайл, либо --analysis ФАЙЛ."));
    }
    // The profile and intensity are parsed outside _with_progress, so a bad value escapes to main
    // as a usage error instead of becoming a failure status.
    const GenreProfile profile = _profile(parsed);
    const Intensity intensity = _intensity(parsed);
    return _with_progress([&](ProgressDisplay& display) {
        // Only audio input is checked for damage; a JSON analysis has no audio to check.
        if (!from_file) upgrade::refuse_damaged_source(parsed.positional[0], interrupt_callback());
        const AnalysisResult analysis =
            from_file ? _read_analysis(parsed.values.value(OPT_ANALYSIS))
                      : upgrade::AudioAnalyzer().analyze(parsed.positional[0], display.callback(),
                                                         interrupt_callback());
        // Finished before planning and printing, including when the analysis came from a file and
        // the display showed nothing.
        display.finish();
        const ProcessingPlan plan = upgrade::build_processing_plan(analysis, profile, intensity);
        Json filters = Json::array();
        // plan.filters() is copied in its order and converted to std strings for the Json array.
        for (const QString& filter : plan.filters()) filters.push_back(to_std(filter));
        Json out = Json::object();
        out["plan"] = plan.to_dict();
        out["filters"] = filters;
        print_out(json_text(out));
    });
}

int _upgrade(const QStringList& arguments) {
    if (wants_help(arguments)) {
        print_out(UPGRADE_HELP);
        return EXIT_OK;
    }
    const ParsedArguments parsed =
        parse_arguments(arguments,
                        {OPT_OUTPUT, OPT_FORMATS, OPT_COVER, OPT_TITLE, OPT_ARTIST, OPT_ALBUM,
                         OPT_GENRE, OPT_PROFILE, OPT_INTENSITY},
                        {}, 1, 1);
    // The output folder is required, and this is checked before any file access so the error is a
    // usage error.
    if (!parsed.values.contains(OPT_OUTPUT)) {
        throw UsageError(QStringLiteral("Укажите выходную папку: --output ПАПКА."));
    }
    const GenreProfile profile = _profile(parsed);
    const Intensity intensity = _intensity(parsed);
    // Formats are parsed before the work, so an unknown format is a usage error; without --formats
    // it is "flac24,mp3".
    const QStringList formats = _formats(parsed.values.value(OPT_FORMATS, DEFAULT_FORMATS));
    // Paths are made absolute against the current directory before the work starts.
    const QString source = QFileInfo(parsed.positional[0]).absoluteFilePath();

    return _with_progress([&](ProgressDisplay& display) {
        // Checked inside _with_progress, so a missing file is a failure, not a usage error.
        if (!QFileInfo(source).isFile()) {
            throw InvalidInputError(
                QStringLiteral("Файл не найден: %1").arg(QDir::toNativeSeparators(source)));
        }
        // The fields the upgrade page fills from the source's tags; an unreadable tag block
        // leaves them to the file name, as there.
        ReadTags tags;
        try {
            tags = read_tags(source);
        } catch (const std::exception&) {
            tags = ReadTags();
        }
        const QString stem = QFileInfo(source).completeBaseName();
        // Precedence is option, then non-empty tag, then fallback. A given option wins even when
        // empty: --artist "" gives an empty artist despite a tag. With no --album and no album
        // tag, "Song.wav" gets the album "Song".
        const auto field = [&](const QString& option, const QString& tag, const QString& fallback) {
            if (parsed.values.contains(option)) return parsed.values.value(option);
            return tag.isEmpty() ? fallback : tag;
        };
        upgrade::ExportChoices choices;
        choices.source = source;
        choices.output_dir = QFileInfo(parsed.values.value(OPT_OUTPUT)).absoluteFilePath();
        choices.title = field(OPT_TITLE, tags.title, stem);
        // Artist and genre have no fallback and stay empty without a tag or option.
        choices.artist = field(OPT_ARTIST, tags.artist, QString());
        choices.album = field(OPT_ALBUM, tags.album, stem);
        choices.genre = field(OPT_GENRE, tags.genre, QString());
        if (parsed.values.contains(OPT_COVER)) {
            choices.cover_source = QFileInfo(parsed.values.value(OPT_COVER)).absoluteFilePath();
        }
        choices.formats = formats;
        // Refused before the analysis, which takes as long as the track.
        upgrade::check_export_choices(choices);

        // The order is damage check, analysis, then the plan built inside make_export_request from
        // the same analysis.
        upgrade::refuse_damaged_source(source, interrupt_callback());
        const AnalysisResult analysis =
            upgrade::AudioAnalyzer().analyze(source, display.callback(), interrupt_callback());
        const upgrade::UpgradeExportRequest request = upgrade::make_export_request(
            choices, analysis, upgrade::build_processing_plan(analysis, profile, intensity));

        const upgrade::UpgradeExportResult result = upgrade::AudioExporter().export_upgrade(
            request, display.callback(), interrupt_callback());
        // The summary is computed after the export and can still be interrupted; an interrupt is
        // handled by _with_progress like any other failure.
        const QStringList summary =
            upgrade::export_loudness_summary(request, result, interrupt_callback());
        display.finish();
        // Summary lines go to standard error, after the display is finished; only the folder path
        // goes to standard output.
        for (const QString& line : summary) print_err(line);
        print_out(QDir::toNativeSeparators(result.output_dir));
    });
}

int _preview(const QStringList& arguments) {
    if (wants_help(arguments)) {
        print_out(PREVIEW_HELP);
        return EXIT_OK;
    }
    const ParsedArguments parsed =
        parse_arguments(arguments, {OPT_OUTPUT, OPT_PROFILE, OPT_INTENSITY, OPT_START}, {}, 1, 1);
    if (!parsed.values.contains(OPT_OUTPUT)) {
        throw UsageError(QStringLiteral("Укажите выходную папку: --output ПАПКА."));
    }
    const GenreProfile profile = _profile(parsed);
    const Intensity intensity = _intensity(parsed);
    // --start must parse fully as a double and be finite, so "12.5" gives 12.5 while "abc", "inf"
    // and "nan" are usage errors. Negative values are not refused here.
    std::optional<double> start;
    if (parsed.values.contains(OPT_START)) {
        bool ok = false;
        start = parsed.values.value(OPT_START).toDouble(&ok);
        if (!ok || !std::isfinite(*start)) {
            throw UsageError(QStringLiteral("--start: нужно число секунд, а не «%1».")
                                 .arg(parsed.values.value(OPT_START)));
        }
    }
    const QString source = QFileInfo(parsed.positional[0]).absoluteFilePath();
    const QString output = QFileInfo(parsed.values.value(OPT_OUTPUT)).absoluteFilePath();

    return _with_progress([&](ProgressDisplay& display) {
        if (!QFileInfo(source).isFile()) {
            throw InvalidInputError(
                QStringLiteral("Файл не найден: %1").arg(QDir::toNativeSeparators(source)));
        }
        // The output folder must already exist; it is never created.
        if (!QFileInfo(output).isDir()) {
            throw InvalidInputError(QStringLiteral("Выходная папка не найдена: %1")
                                        .arg(QDir::toNativeSeparators(output)));
        }
        // What the page does: the damaged-audio check, the analysis, the plan and the preview
        // service, with the page's start unless one is given.
        upgrade::refuse_damaged_source(source, interrupt_callback());
        const AnalysisResult analysis =
            upgrade::AudioAnalyzer().analyze(source, display.callback(), interrupt_callback());
        const ProcessingPlan plan = upgrade::build_processing_plan(analysis, profile, intensity);
        upgrade::PreviewService service;
        const upgrade::PreviewResult preview = service.create(
            source, analysis, plan, start.value_or(upgrade::default_preview_start(analysis.duration)),
            display.callback(), interrupt_callback());
        display.finish();
        QStringList written;
        // Each segment is read from where the service wrote it and copied into the output folder
        // under the same file name. write_file_atomic replaces a file of that name.
        for (const QString& segment : {preview.original, preview.upgraded}) {
            QFile file(segment);
            if (!file.open(QIODevice::ReadOnly)) {
                throw FileSystemError(QStringLiteral("Не удалось прочитать %1: %2")
                                          .arg(QDir::toNativeSeparators(segment),
                                               file.errorString()));
            }
            const QString target = QDir(output).filePath(QFileInfo(segment).fileName());
            // The whole segment is read into memory before writing.
            write_file_atomic(target, file.readAll());
            written << QDir::toNativeSeparators(target);
        }
        // The printed end is the start plus the segment duration, next to the comparison level.
        print_err(QStringLiteral("Отрезок %1–%2 сек, сравнение на уровне %3 LUFS")
                      .arg(fixed(preview.start_seconds, 1),
                           fixed(preview.start_seconds + preview.duration_seconds, 1),
                           db_text(preview.level_lufs)));
        // The paths are printed in order: original first, then upgraded.
        for (const QString& path : written) print_out(path);
    });
}

}  // namespace

// Exposes _formats to upgrade-album, so both commands accept and order formats the same way and
// raise the same UsageError.
QStringList export_formats_option(const QString& list) { return _formats(list); }

// The order of this list is the order in which main lists these commands in the general help.
std::vector<Command> upgrade_commands() {
    return {
        {QStringLiteral("analyze"), QStringLiteral("измерить трек и вывести анализ в JSON"),
         _analyze},
        {QStringLiteral("plan"), QStringLiteral("построить план обработки трека"), _plan},
        {QStringLiteral("preview"),
         QStringLiteral("записать A/B-превью трека, как его играет страница апгрейда"), _preview},
        {QStringLiteral("upgrade"), QStringLiteral("улучшить трек и экспортировать результаты"),
         _upgrade},
    };
}

}  // namespace vornax::cli
