#pragma once

// What every krt-cli command shares: output, the "{kind}: {message}" failure line, the Ctrl+C
// cancel flag, the progress display on standard error and a small argument parser.

#include <QMap>
#include <QString>
#include <QStringList>
#include <atomic>
#include <exception>
#include <functional>
#include <vector>

#include "vornax_music/platform/callbacks.h"

namespace vornax::cli {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_INTERRUPTED = 130;

// One command of krt-cli: its name, a one-line Russian summary for the general help, and the
// function that runs it with the arguments after the command name and returns the exit status.
struct Command {
    QString name;
    QString summary;
    std::function<int(const QStringList& arguments)> run;
};

// `text` with every control character replaced by U+FFFD, so nothing a project or a file name
// holds can act on the terminal; line breaks and tabs are kept when `keep_line_breaks`.
QString printable(const QString& text, bool keep_line_breaks = true);

// Writes a line (a line break is added) as UTF-8 to standard output or standard error, through
// printable.
void print_out(const QString& line);
void print_err(const QString& line);

// Prints a failure on standard error as "{kind}: {message}".
void print_failure(const std::exception& error);

// Set by Ctrl+C (SIGINT); the signal handler only stores into it.
extern std::atomic<bool> interrupt_requested;
// Installs the SIGINT handler that sets interrupt_requested.
void install_interrupt_handler();
// A cancel callback answering interrupt_requested.
CancelCallback interrupt_callback();
// Prints the failure of a run that Ctrl+C may stop and gives its exit status: whatever ended the
// run once Ctrl+C was pressed (a check between steps or a tool's own cancellation), it counts as
// interrupted.
int interruptible_failure(const std::exception& error);

// Progress on standard error: a redrawn bar with the percentage and the message on a terminal,
// plain "{percent}% · {message}" lines otherwise.
class ProgressDisplay {
  public:
    ProgressDisplay();
    ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    void update(int percent, const QString& message);
    // Ends a redrawn bar with a line break so later output starts on a fresh line.
    void finish();
    ProgressCallback callback();

  private:
    bool terminal_;
    bool drawn_ = false;
    qsizetype last_width_ = 0;
};

// A command line that did not fit; main prints the message and exits with EXIT_USAGE.
class UsageError : public std::exception {
  public:
    explicit UsageError(QString message) : message_(std::move(message)) {}
    QString message() const { return message_; }
    const char* what() const noexcept override { return "usage error"; }

  private:
    QString message_;
};

struct ParsedArguments {
    QStringList positional;
    QMap<QString, QString> values;  // "--output" -> "DIR"
    QStringList flags;              // "--allow-cmyk"
};

// Splits arguments into positional ones, options taking a value ("--output DIR" or "--output=DIR")
// and flags. Anything else starting with "-" throws UsageError, as does a positional count outside
// [min_positional, max_positional].
ParsedArguments parse_arguments(const QStringList& arguments, const QStringList& value_options,
                                const QStringList& flag_options, int min_positional,
                                int max_positional);

// True when the arguments ask for help ("-h" or "--help").
bool wants_help(const QStringList& arguments);

}  // namespace vornax::cli
