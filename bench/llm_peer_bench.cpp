// Our runtime and llama.cpp side by side on this machine, in one run:
// llm_bench on its random model of Qwen 2.5 1.5B's shape (4-bit groups of
// 64), llama.cpp's llama-bench on a Q4_0 GGUF of the same shape (both 4.5
// bits per weight). Rounds alternate the order of the two, at 8 and at 4
// threads (each run pinned to the first T processors); the medians of
// decode speed, prefill speed for 1,000 tokens, time to the first token of a
// 3,000-token prompt and peak memory are printed with our ratios to
// llama.cpp. llama-bench is built (once, cached) by
// scripts/build-llama-bench.sh from the llama.cpp source that node-llama-cpp
// ships; when it cannot be built our figures are printed alone.
//
//   llm_peer_bench [--rounds N] [--threads 8,4] [--decode-tokens N]
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryFile>

extern char** environ;

namespace {

constexpr int kPrefillTokens = 1000;
constexpr int kFirstTokenPrompt = 3000;

struct Figures {
    double decode = 0;     // tokens/s
    double prefill = 0;    // tokens/s over 1,000 tokens
    double firstToken = 0; // seconds for a 3,000-token prompt
    double peakMB = 0;     // peak resident memory
};

struct RunResult {
    int exitCode = -1;
    QByteArray output;
    double peakMB = 0;
};

// Runs a program pinned to processors [0, threads), its standard output
// captured, and reads its peak resident memory from the kernel.
RunResult runPinned(const QString& program, const QStringList& arguments, int threads) {
    RunResult result;
    QTemporaryFile output;
    if (!output.open())
        return result;
    cpu_set_t saved, pinned;
    sched_getaffinity(0, sizeof saved, &saved);
    CPU_ZERO(&pinned);
    for (int cpu = 0; cpu < threads; ++cpu)
        CPU_SET(cpu, &pinned);
    // The child inherits this thread's affinity.
    sched_setaffinity(0, sizeof pinned, &pinned);

    std::vector<QByteArray> storage{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output.handle(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    sched_setaffinity(0, sizeof saved, &saved);
    if (spawned != 0)
        return result;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0)
        return result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peakMB = double(usage.ru_maxrss) * 1024.0 / 1e6;
    output.seek(0);
    result.output = output.readAll();
    return result;
}

// "name: value unit" lines of llm_bench.
std::optional<double> figure(const QByteArray& output, const QByteArray& name) {
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith(name + ": "))
            return line.mid(name.size() + 2).split(' ').value(0).toDouble();
    }
    return std::nullopt;
}

std::optional<Figures> runOurs(const QString& bench, int threads, int decodeTokens) {
    const RunResult run = runPinned(bench,
                                    {"--runtime-only", "--rounds", "1", "--decode-tokens",
                                     QString::number(decodeTokens), "--prompt-tokens",
                                     QString::number(kPrefillTokens), "--first-token-prompt",
                                     QString::number(kFirstTokenPrompt)},
                                    threads);
    const auto decode = figure(run.output, "decode");
    const auto prefill = figure(run.output, "prefill");
    const auto firstToken = figure(run.output, "time to first token");
    if (run.exitCode != 0 || !decode || !prefill || !firstToken)
        return std::nullopt;
    return Figures{*decode, *prefill, *firstToken, run.peakMB};
}

// llama-bench's JSON lines: pp1000, pp3000 and tg<N>, one repetition each
// after its warm-up.
std::optional<Figures> runLlamaCpp(const QString& llamaBench, const QString& gguf, int threads,
                                   int decodeTokens) {
    const RunResult run =
        runPinned(llamaBench,
                  {"-m", gguf, "-t", QString::number(threads), "-p",
                   QStringLiteral("%1,%2").arg(kPrefillTokens).arg(kFirstTokenPrompt), "-n",
                   QString::number(decodeTokens), "-r", "1", "-o", "jsonl"},
                  threads);
    Figures figures;
    figures.peakMB = run.peakMB;
    for (const QByteArray& line : run.output.split('\n')) {
        const QJsonObject test = QJsonDocument::fromJson(line).object();
        if (test.isEmpty())
            continue;
        const int prompt = test["n_prompt"].toInt();
        const int generated = test["n_gen"].toInt();
        const double rate = test["avg_ts"].toDouble();
        if (generated > 0)
            figures.decode = rate;
        else if (prompt == kPrefillTokens)
            figures.prefill = rate;
        else if (prompt == kFirstTokenPrompt && rate > 0)
            figures.firstToken = kFirstTokenPrompt / rate;
    }
    if (run.exitCode != 0 || figures.decode <= 0 || figures.prefill <= 0 || figures.firstToken <= 0)
        return std::nullopt;
    return figures;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void print(const QString& name, double value, const QString& unit) {
    std::printf("%s: %.3f %s\n", qPrintable(name), value, qPrintable(unit));
    std::fflush(stdout);
}

// Median and spread of one figure over the rounds.
double report(const QString& name, const std::vector<double>& values, const char* unit) {
    const double m = median(values);
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    print(name, m,
          QStringLiteral("%1 (range %2-%3 over %4 runs)")
              .arg(QLatin1String(unit))
              .arg(*low, 0, 'f', 2)
              .arg(*high, 0, 'f', 2)
              .arg(values.size()));
    return m;
}

// Builds (or finds, cached) llama-bench; empty when that fails.
QString llamaBenchProgram() {
    QProcess build;
    build.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    build.start(QStringLiteral(QUILLMERE_SOURCE_DIR "/scripts/build-llama-bench.sh"),
                {QStringLiteral(QUILLMERE_BINARY_DIR)});
    if (!build.waitForFinished(-1) || build.exitCode() != 0)
        return {};
    const QString path = QString::fromLocal8Bit(build.readAllStandardOutput()).trimmed();
    return QFileInfo(path).isExecutable() ? path : QString();
}

// The Q4_0 GGUF, written once with the gguf-py writer of that source.
QString peerModel() {
    const QString dir = QDir(QDir::tempPath()).filePath("quillmere-llm-bench");
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath("qwen2.5-1.5b-shape-q4_0.gguf");
    if (QFile::exists(path))
        return path;
    std::fprintf(stderr, "writing %s ...\n", qPrintable(path));
    const QString python = QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3")
                                                             : QStringLiteral("python3");
    const int code = QProcess::execute(
        python, {QStringLiteral(QUILLMERE_SOURCE_DIR "/scripts/make-peer-gguf.py"),
                 QStringLiteral(QUILLMERE_BINARY_DIR "/llama-peer/llama.cpp"), path});
    return code == 0 && QFile::exists(path) ? path : QString();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int rounds = 3;
    int decodeTokens = 128;
    std::vector<int> threadCounts{8, 4};
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--rounds") {
            rounds = std::max(1, args[i + 1].toInt());
        } else if (args[i] == "--decode-tokens") {
            decodeTokens = std::max(1, args[i + 1].toInt());
        } else if (args[i] == "--threads") {
            threadCounts.clear();
            for (const QString& t : args[i + 1].split(','))
                threadCounts.push_back(std::max(1, t.toInt()));
        }
    }
    const QString ours = QDir(app.applicationDirPath()).filePath("llm_bench");
    QString llamaBench = llamaBenchProgram();
    QString gguf = llamaBench.isEmpty() ? QString() : peerModel();
    if (llamaBench.isEmpty() || gguf.isEmpty()) {
        std::printf("llama.cpp: could not be built or its model not written; our figures only\n");
        llamaBench.clear();
    }

    std::map<int, std::vector<Figures>> oursByThreads, peerByThreads;
    for (int round = 0; round < rounds; ++round) {
        for (int threads : threadCounts) {
            // Alternate who goes first, so neither always meets the same
            // state of a shared machine.
            const bool peerFirst = !llamaBench.isEmpty() && round % 2 == 1;
            for (int turn = 0; turn < 2; ++turn) {
                const bool peer = (turn == 0) == peerFirst;
                if (peer && llamaBench.isEmpty())
                    continue;
                const auto figures = peer ? runLlamaCpp(llamaBench, gguf, threads, decodeTokens)
                                          : runOurs(ours, threads, decodeTokens);
                const char* who = peer ? "llama.cpp" : "ours";
                if (!figures) {
                    std::fprintf(stderr, "round %d, %d threads, %s: the run failed\n", round + 1,
                                 threads, who);
                    continue;
                }
                std::fprintf(stderr,
                             "round %d, %d threads, %s: decode %.1f tokens/s, prefill %.1f "
                             "tokens/s, first token %.2f s, peak %.0f MB\n",
                             round + 1, threads, who, figures->decode, figures->prefill,
                             figures->firstToken, figures->peakMB);
                (peer ? peerByThreads : oursByThreads)[threads].push_back(*figures);
            }
        }
    }

    double prefillRatio = 1e30, decodeRatio = 1e30;
    for (int threads : threadCounts) {
        const auto summarise = [&](const char* who, const std::vector<Figures>& runs) {
            Figures m;
            if (runs.empty())
                return m;
            const auto pick = [&](double Figures::*field) {
                std::vector<double> values;
                for (const Figures& f : runs)
                    values.push_back(f.*field);
                return values;
            };
            const QString prefix = QStringLiteral("%1, %2 threads, ").arg(who).arg(threads);
            m.decode = report(prefix + "decode", pick(&Figures::decode), "tokens/s");
            m.prefill = report(prefix + QStringLiteral("prefill of %1 tokens").arg(kPrefillTokens),
                               pick(&Figures::prefill), "tokens/s");
            m.firstToken = report(
                prefix +
                    QStringLiteral("time to first token, %1-token prompt").arg(kFirstTokenPrompt),
                pick(&Figures::firstToken), "s");
            m.peakMB = report(prefix + "peak memory", pick(&Figures::peakMB), "MB");
            return m;
        };
        const Figures ourMedian = summarise("ours", oursByThreads[threads]);
        if (llamaBench.isEmpty() || peerByThreads[threads].empty() ||
            oursByThreads[threads].empty())
            continue;
        const Figures peerMedian = summarise("llama.cpp", peerByThreads[threads]);
        const QString prefix = QStringLiteral("ours / llama.cpp, %1 threads, ").arg(threads);
        print(prefix + "decode", ourMedian.decode / peerMedian.decode, "x");
        print(prefix + "prefill", ourMedian.prefill / peerMedian.prefill, "x");
        print(prefix + "first-token speed (their time / ours)",
              peerMedian.firstToken / ourMedian.firstToken, "x");
        print(prefix + "peak memory", ourMedian.peakMB / peerMedian.peakMB, "x");
        prefillRatio = std::min(prefillRatio, ourMedian.prefill / peerMedian.prefill);
        decodeRatio = std::min(decodeRatio, ourMedian.decode / peerMedian.decode);
    }
    if (prefillRatio > 1e29) {
        std::printf("llama.cpp figures missing: no ratios\n");
        return 0;
    }
    // The lower of the thread counts' ratios: the target holds at every one.
    std::printf("prefill_ratio_vs_llamacpp: %.3f\n", prefillRatio);
    std::printf("decode_ratio_vs_llamacpp: %.3f\n", decodeRatio);
    return 0;
}
