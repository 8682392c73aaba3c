/*
 * Provides the plumbing shared by the krt-cli commands. Every line is passed through printable,
 * then written by _write as UTF-8 and flushed at once. The SIGINT handler only stores into the
 * atomic interrupt_requested, which interrupt_callback and interruptible_failure read later.
 * ProgressDisplay decides once, when it is built, whether standard error is a terminal. It then
 * either redraws one bar line with carriage returns or writes plain lines, and finish ends the bar
 * before other output. parse_arguments and wants_help sort a command's arguments into positional
 * values, option values and flags.
 */
#include "vornax_music/app/cli/cli_common.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "vornax_music/platform/errors.h"

#ifdef Q_OS_WIN
#include <io.h>
// Picks the Windows C runtime names for the terminal test, and the POSIX names elsewhere.
#define KRT_ISATTY _isatty
#define KRT_FILENO _fileno
#else
#include <unistd.h>
#define KRT_ISATTY isatty
#define KRT_FILENO fileno
#endif

namespace vornax::cli {

std::atomic<bool> interrupt_requested{false};

namespace {

// The fixed part of a bar line is '[' + 30 cells + "] " + a 3-wide percentage + "% · ", 40 columns
// in all, which leaves 39 columns of LINE_WIDTH for the message.
constexpr int BAR_WIDTH = 30;
// A redrawn line must not wrap, or the carriage return cannot take it back; 79 columns fit any
// terminal.
constexpr qsizetype LINE_WIDTH = 79;

// The handler does nothing but the atomic store; the long-running work polls the flag.
void _on_interrupt(int) { interrupt_requested.store(true); }

void _write(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    // Flushed after every write, so each progress line and result appears at once, even on a
    // buffered stream.
    std::fflush(stream);
}

}  // namespace

QString printable(const QString& text, bool keep_line_breaks) {
    QString out = text;
    for (QChar& c : out) {
        // Control characters from a project or a file name (an escape sequence, a carriage
        // return) would act on the terminal instead of being shown.
        const bool line_break = c == QLatin1Char('\n') || c == QLatin1Char('\t');
        // Other_Control covers the C0 and C1 controls. A carriage return is replaced even with
        // keep_line_breaks, which keeps only '\n' and '\t'; for example, ESC in "a\x1b[31m"
        // becomes U+FFFD.
        if (c.category() == QChar::Other_Control && !(keep_line_breaks && line_break)) {
            c = QChar::ReplacementCharacter;
        }
    }
    return out;
}

void print_out(const QString& line) { _write(stdout, printable(line) + QLatin1Char('\n')); }

void print_err(const QString& line) { _write(stderr, printable(line) + QLatin1Char('\n')); }

void print_failure(const std::exception& error) { print_err(describe_failure(error).line()); }

void install_interrupt_handler() { std::signal(SIGINT, _on_interrupt); }

CancelCallback interrupt_callback() {
    return [] { return interrupt_requested.load(); };
}

int interruptible_failure(const std::exception& error) {
    print_failure(error);
    return interrupt_requested.load() ? EXIT_INTERRUPTED : EXIT_FAILED;
}

// Checked once, so with standard error redirected to a file the display writes plain lines for its
// whole life.
ProgressDisplay::ProgressDisplay() : terminal_(KRT_ISATTY(KRT_FILENO(stderr)) != 0) {}

ProgressDisplay::~ProgressDisplay() { finish(); }

void ProgressDisplay::update(int percent, const QString& text) {
    const QString message = printable(text, false);
    // Out-of-range values are clamped, so 150 shows as 100 and -5 as 0.
    const int clamped = std::clamp(percent, 0, 100);
    if (!terminal_) {
        _write(stderr, QStringLiteral("%1% · %2\n").arg(clamped).arg(message));
        return;
    }
    // Integer division truncates: at 45%, 45 * 30 / 100 = 13 '#' cells and 17 '-' cells.
    const int filled = clamped * BAR_WIDTH / 100;
    QString line = QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                   QString(BAR_WIDTH - filled, QLatin1Char('-')) +
                   QStringLiteral("] %1% · ").arg(clamped, 3) + message;
    // A line over 79 characters is cut to 78 characters followed by "…", so it stays at 79.
    if (line.size() > LINE_WIDTH) line = line.left(LINE_WIDTH - 1) + QStringLiteral("…");
    const qsizetype width = line.size();
    // Blank out what a longer previous line left behind.
    if (width < last_width_) line += QString(last_width_ - width, QLatin1Char(' '));
    last_width_ = width;
    // No line break is written, so the next update overwrites this line; drawn_ records that
    // finish still owes one.
    _write(stderr, QLatin1Char('\r') + line);
    drawn_ = true;
}

// A second call writes nothing, because drawn_ is already false; the destructor's call after an
// explicit finish therefore adds no blank line.
void ProgressDisplay::finish() {
    if (drawn_) _write(stderr, QStringLiteral("\n"));
    drawn_ = false;
    last_width_ = 0;
}

ProgressCallback ProgressDisplay::callback() {
    // The callback captures this, so it must not be called after the display is destroyed.
    return [this](int percent, const QString& message) { update(percent, message); };
}

ParsedArguments parse_arguments(const QStringList& arguments, const QStringList& value_options,
                                const QStringList& flag_options, int min_positional,
                                int max_positional) {
    ParsedArguments out;
    bool options_ended = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // A lone "-" and everything after "--" count as positional; for example, "-- -x" yields
        // "-x" as a positional argument.
        if (options_ended || !argument.startsWith(QLatin1Char('-')) || argument == u"-") {
            out.positional << argument;
            continue;
        }
        if (argument == u"--") {
            options_ended = true;
            continue;
        }
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        // "--output=DIR" splits into the name "--output" and the value "DIR"; a value given this
        // way may be empty.
        const QString name = equals < 0 ? argument : argument.left(equals);
        if (value_options.contains(name)) {
            if (equals >= 0) {
                out.values[name] = argument.mid(equals + 1);
            } else if (i + 1 < arguments.size()) {
                // The following argument is taken as the value even if it starts with '-'.
                out.values[name] = arguments[++i];
            } else {
                throw UsageError(QStringLiteral("Параметру %1 нужно значение.").arg(name));
            }
        } else if (flag_options.contains(argument)) {
            out.flags << argument;
        } else {
            throw UsageError(QStringLiteral("Неизвестный параметр: %1").arg(argument));
        }
    }
    if (out.positional.size() < min_positional) {
        throw UsageError(QStringLiteral("Не хватает аргументов."));
    }
    if (out.positional.size() > max_positional) {
        // Names the first surplus argument; with max_positional 1 and two given, that is the
        // second one.
        throw UsageError(QStringLiteral("Лишний аргумент: %1").arg(out.positional[max_positional]));
    }
    return out;
}

bool wants_help(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        // A "-h" after "--" is positional, not a request for help. Help found earlier wins even
        // when other arguments would fail parsing.
        if (argument == u"--") return false;
        if (argument == u"-h" || argument == u"--help") return true;
    }
    return false;
}

}  // namespace vornax::cli
