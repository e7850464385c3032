// Peak memory of `pelkora history` reading a long history from the backend:
// 200 000 items in a valid answer of about 60 MB, served over loopback. The
// command runs as a child process; its peak resident size comes from the
// kernel when it exits (wait4), and its output must be the answer itself,
// since the answer is written in the items' stored form.
//
// The floor is a run against an empty history (the program, its libraries and
// its services). Above it the command cannot need less than the answer's bytes
// plus the decoded items (their texts as UTF-16), which the bench measures by
// making the same items itself. Goal: at most 1.25 x that above the floor, so
// no whole-answer JSON tree and no second copy of the output on top.
//
// Usage: bench_history_answer [ITEMS [PELKORA]]   (PELKORA: another build of the
// command, to compare with)

#include "loopback_backend.h"
#include "measure.h"
#include "models/history_item.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int kRuns = 3;
constexpr double kGoal = 1.25; ///< above the floor / (answer + items)

struct Answer {
    QByteArray body;
    double itemsMb = 0; ///< what the items take once decoded: the list, their fields and texts
};

/// Items as the backend sends them, newest first, in all three modes, with
/// texts of one or two sentences.
Answer makeAnswer(int count) {
    static const char* const kModes[] = {"dictation", "translate", "speak_edit"};
    const QString raw = QString::fromUtf8("下午在会议室讨论第%1季度的预算，然后那个");
    const QString result = QString::fromUtf8("下午在会议室讨论第%1季度预算。");
    const QDateTime newest(QDate(2026, 12, 1), QTime(9, 30), Qt::UTC);
    // The items are made whole first, so that what they take can be read off
    // the resident size.
    const qint64 beforeKb = Bench::statusKb("VmRSS:");
    QList<HistoryItem> items;
    items.reserve(count);
    for (int n = 0; n < count; ++n) {
        const int repeat = 1 + n % 2;
        items.append(
            HistoryItem(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')),
                        QString::fromLatin1(kModes[n % 3]), raw.arg(n).repeated(repeat),
                        result.arg(n).repeated(repeat), newest.addSecs(-37 * n)));
    }
    Answer answer;
    answer.itemsMb = double(Bench::statusKb("VmRSS:") - beforeKb) * 1024 / 1e6;
    answer.body = "[";
    for (const HistoryItem& item : items) {
        if (answer.body.size() > 1) {
            answer.body += ',';
        }
        answer.body += QByteArray::fromStdString(item.toJson().dump());
    }
    answer.body += ']';
    return answer;
}

struct Run {
    bool ok = false;
    double peakMb = 0;
    qint64 ms = 0;
};

QByteArray fileContent(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// The measuring step, run as a small process of its own (argv: REPORT PROGRAM
/// ARGS…): runs the command and writes its peak resident size in kB and its
/// exit status to REPORT. The peak the kernel keeps for a process starts from
/// the size of the one it was forked from, so the command is not started from
/// the bench itself, which holds the answer twice over.
int measure(char** argv) {
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
        return 1;
    }
    FILE* report = std::fopen(argv[0], "w");
    if (!report) {
        return 1;
    }
    std::fprintf(report, "%ld %d\n", usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return std::fclose(report) == 0 ? 0 : 1;
}

/// `@p program --api-base-url URL history` with its output in @p outputPath and
/// its settings in a scratch home @p home.
Run runCli(const char* program, const QString& baseUrl, const QString& outputPath, const QString& home) {
    const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
    const QByteArray report = QFile::encodeName(home + QStringLiteral("/peak"));
    const QByteArray url = baseUrl.toUtf8();
    const char* argv[] = {self.constData(), "--measure",     report.constData(), program,
                          "--api-base-url", url.constData(), "history",          nullptr};
    QList<QByteArray> env{"HOME=" + home.toUtf8(), "XDG_CONFIG_HOME=" + home.toUtf8() + "/config",
                          "XDG_DATA_HOME=" + home.toUtf8() + "/data",
                          "XDG_CACHE_HOME=" + home.toUtf8() + "/cache", "QT_QPA_PLATFORM=offscreen"};
    for (char** entry = environ; *entry; ++entry) {
        if (QByteArray(*entry).startsWith("PATH=")) {
            env.append(*entry);
        }
    }
    std::vector<char*> envp;
    for (QByteArray& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray output = QFile::encodeName(outputPath);
    posix_spawn_file_actions_addopen(&actions, 1, output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    Run run;
    QElapsedTimer clock;
    clock.start();
    pid_t measurer = 0;
    const int spawned =
        posix_spawn(&measurer, self.constData(), &actions, nullptr, const_cast<char**>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(measurer, &status, 0) != measurer || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return run;
    }
    run.ms = clock.elapsed();
    const QList<QByteArray> figures = fileContent(QString::fromLocal8Bit(report)).trimmed().split(' ');
    run.ok = figures.size() == 2 && figures[1] == "0";
    run.peakMb = double(figures[0].toLongLong()) * 1024 / 1e6;
    return run;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--measure") == 0) {
        return measure(argv + 2);
    }
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 200'000;
    const char* program = argc > 2 ? argv[2] : PELKORA_CLI;

    const Answer answer = makeAnswer(count);
    const Bench::LoopbackBackend empty([](const QByteArray&) { return QByteArray("[]"); });
    const Bench::LoopbackBackend full([&answer](const QByteArray&) { return answer.body; });
    QTemporaryDir home;
    const QString outputPath = home.filePath(QStringLiteral("history.json"));

    const Run floor = runCli(program, empty.baseUrl(), outputPath, home.path());
    const double answerMb = double(answer.body.size()) / 1e6;
    std::printf("%d items: answer %.1f MB, decoded items %.1f MB; floor (empty history) %.1f MB\n", count,
                answerMb, answer.itemsMb, floor.peakMb);
    std::printf("%3s %8s %13s %15s %28s\n", "run", "time ms", "peak RSS MB", "above floor MB",
                "above / (answer + items)");

    bool allOk = floor.ok;
    bool goalMet = true;
    for (int n = 1; n <= kRuns; ++n) {
        const Run run = runCli(program, full.baseUrl(), outputPath, home.path());
        // The output is the answer itself, so nothing was lost or changed on the way.
        const bool same = run.ok && fileContent(outputPath) == answer.body + '\n';
        const double ratio = (run.peakMb - floor.peakMb) / (answerMb + answer.itemsMb);
        allOk = allOk && same;
        goalMet = goalMet && ratio <= kGoal;
        std::printf("%3d %8lld %13.1f %15.1f %28.2f%s\n", n, static_cast<long long>(run.ms), run.peakMb,
                    run.peakMb - floor.peakMb, ratio, same ? "" : "  (failed or output differs)");
    }
    std::printf("%s; %s\n", allOk ? "output matches the answer" : "FAILED",
                goalMet ? "goal met" : "GOAL MISSED");
    return allOk && goalMet ? 0 : 1;
}
