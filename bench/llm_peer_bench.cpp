// The app's on-device engine and llama.cpp side by side on this machine, in
// one run, on the same GGUF files: random models of the shapes of Gemma 4
// E2B, Gemma 2 2B and Qwen2.5 1.5B in 4-bit, converted as a download
// converts them (bench/RandomModel). Ours is llm_bench, which asks
// LocalMLXService as the app does; the peer is llama.cpp's llama-bench with
// its default settings, built (once, cached) by scripts/build-llama-bench.sh
// from the same llama.cpp source the app builds.
//
// Rounds alternate the order of the two, at each thread count (a run on
// fewer threads than the machine has is pinned to its last processors, away
// from the first ones that scripts/build-time.sh --cpus takes),
// quiet and beside a synthetic load of busy processes (quiet, ours runs
// llama-bench's thread count; beside the load, it sizes its threads as the
// app does). Figures: decode
// speed, prefill speed for 1,000 tokens, the time to the first token of a
// 3,000-token chat prompt (ours also of the follow-up turn after it) and
// peak memory, as medians with our ratios to llama.cpp. Ends with
//   gemma4_first_token_seconds  (Gemma 4 E2B, 3,000-token chat prompt, 4 threads, quiet)
//   prefill_ratio_vs_llamacpp   (the worst over models and thread counts, quiet)
//   decode_ratio_vs_llamacpp    (likewise)
//
//   llm_peer_bench [--rounds N] [--threads 8,4] [--models gemma4,gemma2,qwen2]
//                  [--busy N] [--decode-tokens N] [--timeout SECONDS]
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryFile>
#include <QThread>

extern char** environ;

namespace {

constexpr int kPrefillTokens = 1000;
constexpr int kChatTokens = 3000;

struct Figures {
    double decode = 0;     // tokens/s
    double prefill = 0;    // tokens/s over 1,000 tokens
    double firstToken = 0; // seconds, 3,000-token chat prompt
    double followUp = 0;   // seconds, the turn after it (ours only)
    double peakMB = 0;     // peak resident memory
    double peakChatMB = 0; // ours: through the chat prompt, the work llama-bench does
};

struct RunResult {
    bool finished = false; // exited on its own, with status 0
    bool timedOut = false;
    QByteArray output;
    double peakMB = 0;
};

// Runs a program, pinned to the last `pinTo` processors when pinTo > 0, its
// standard output captured; gives it `timeoutSeconds`, then ends it. Peak
// resident memory from the kernel.
RunResult runProgram(const QString& program, const QStringList& arguments, int pinTo,
                     int timeoutSeconds) {
    RunResult result;
    QTemporaryFile output;
    if (!output.open())
        return result;
    cpu_set_t saved, pinned;
    sched_getaffinity(0, sizeof saved, &saved);
    if (pinTo > 0) {
        CPU_ZERO(&pinned);
        const int processors = int(std::thread::hardware_concurrency());
        for (int cpu = std::max(0, processors - pinTo); cpu < processors; ++cpu)
            CPU_SET(cpu, &pinned);
        // The child inherits this thread's affinity.
        sched_setaffinity(0, sizeof pinned, &pinned);
    }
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
    if (pinTo > 0)
        sched_setaffinity(0, sizeof saved, &saved);
    if (spawned != 0)
        return result;
    int status = 0;
    rusage usage{};
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
        if (ended == pid)
            break;
        if (ended < 0)
            return result;
        if (timer.elapsed() > qint64(timeoutSeconds) * 1000) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            result.timedOut = true;
            break;
        }
        QThread::msleep(50);
    }
    result.finished = !result.timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.peakMB = double(usage.ru_maxrss) * 1024.0 / 1e6;
    output.seek(0);
    result.output = output.readAll();
    return result;
}

// Processes that keep a processor each busy, for as long as they live.
class BusyLoad {
public:
    explicit BusyLoad(int processes) {
        for (int i = 0; i < processes; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile uint64_t spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                m_children.push_back(pid);
        }
        QThread::msleep(500); // let the scheduler spread them
    }
    ~BusyLoad() {
        for (const pid_t pid : m_children) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

private:
    std::vector<pid_t> m_children;
};

// "name: value unit" lines.
std::optional<double> figure(const QByteArray& output, const QByteArray& name) {
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith(name + ": "))
            return line.mid(name.size() + 2).split(' ').value(0).toDouble();
    }
    return std::nullopt;
}

QString ourBench() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("llm_bench"));
}

// Quiet, ours runs the same number of threads as llama-bench (what the
// integration costs); beside the load (`followLoad`), as the app does: as
// many as the processors other programs leave idle, at most `threads`.
std::optional<Figures> runOurs(const QString& model, int threads, bool followLoad, int decodeTokens,
                               int pinTo, int timeout) {
    QStringList arguments{"--model", model, "--decode-tokens", QString::number(decodeTokens)};
    if (!followLoad)
        arguments << "--threads" << QString::number(threads);
    const RunResult run = runProgram(ourBench(), arguments, pinTo, timeout);
    const auto decode = figure(run.output, "decode");
    const auto prefill = figure(run.output, "prefill");
    const auto first = figure(run.output, "time to first token");
    const auto followUp = figure(run.output, "follow-up time to first token");
    const auto peakChat = figure(run.output, "peak memory through the chat prompt");
    if (!run.finished || !decode || !prefill || !first || !followUp || !peakChat) {
        std::fprintf(stderr, "  ours failed%s (%d threads)\n", run.timedOut ? " (timed out)" : "",
                     threads);
        return std::nullopt;
    }
    return Figures{*decode, *prefill, *first, *followUp, run.peakMB, *peakChat};
}

// One llama-bench test; its average tokens/s.
std::optional<double> llamaBenchRate(const QString& llamaBench, const QString& gguf, int threads,
                                     int prompt, int generated, int pinTo, int timeout,
                                     double& peakMB) {
    const RunResult run =
        runProgram(llamaBench,
                   {"-m", gguf, "-t", QString::number(threads), "-p", QString::number(prompt), "-n",
                    QString::number(generated), "-r", "1", "-o", "jsonl"},
                   pinTo, timeout);
    peakMB = std::max(peakMB, run.peakMB);
    if (run.timedOut)
        std::fprintf(stderr, "  llama-bench -p %d -n %d timed out after %d s\n", prompt, generated,
                     timeout);
    if (!run.finished)
        return std::nullopt;
    for (const QByteArray& line : run.output.split('\n')) {
        const QJsonObject test = QJsonDocument::fromJson(line).object();
        if (!test.isEmpty() && test["avg_ts"].toDouble() > 0)
            return test["avg_ts"].toDouble();
    }
    return std::nullopt;
}

std::optional<Figures> runLlamaCpp(const QString& llamaBench, const QString& gguf, int threads,
                                   int decodeTokens, int pinTo, int timeout) {
    Figures figures;
    // Each test only when the one before finished: one that runs out of time
    // on a busy machine would run out on the next.
    const auto decode =
        llamaBenchRate(llamaBench, gguf, threads, 0, decodeTokens, pinTo, timeout, figures.peakMB);
    const auto prefill = decode ? llamaBenchRate(llamaBench, gguf, threads, kPrefillTokens, 0,
                                                 pinTo, timeout, figures.peakMB)
                                : std::nullopt;
    const auto chat = prefill ? llamaBenchRate(llamaBench, gguf, threads, kChatTokens, 0, pinTo,
                                               timeout, figures.peakMB)
                              : std::nullopt;
    if (!decode || !prefill || !chat) {
        std::fprintf(stderr, "  llama.cpp failed or timed out (%d threads)\n", threads);
        return std::nullopt;
    }
    figures.decode = *decode;
    figures.prefill = *prefill;
    figures.firstToken = kChatTokens / *chat;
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

QString preparedModel(const QString& model) {
    const RunResult run = runProgram(ourBench(), {"--prepare", model}, 0, 3600);
    for (const QByteArray& line : run.output.split('\n')) {
        if (line.startsWith("gguf: "))
            return QString::fromLocal8Bit(line.mid(6)).trimmed();
    }
    return {};
}

QString displayName(const QString& model) {
    if (model == QLatin1String("gemma4"))
        return QStringLiteral("Gemma 4 E2B");
    if (model == QLatin1String("gemma2"))
        return QStringLiteral("Gemma 2 2B");
    return QStringLiteral("Qwen2.5 1.5B");
}

struct Key {
    QString model;
    int threads;
    bool busy;
    bool operator<(const Key& other) const {
        return std::tie(model, threads, busy) < std::tie(other.model, other.threads, other.busy);
    }
};

QString describe(const Key& key) {
    return QStringLiteral("%1, %2 threads, %3")
        .arg(displayName(key.model))
        .arg(key.threads)
        .arg(key.busy ? QStringLiteral("busy") : QStringLiteral("quiet"));
}

std::vector<double> pick(const std::vector<Figures>& runs, double Figures::*field) {
    std::vector<double> values;
    for (const Figures& f : runs)
        values.push_back(f.*field);
    return values;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int rounds = 3, decodeTokens = 128, busyProcesses = 4, timeout = 900;
    const int processors = int(std::thread::hardware_concurrency());
    std::vector<int> threadCounts{std::min(8, processors), std::min(4, processors)};
    QStringList models{"gemma4", "gemma2", "qwen2"};
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--rounds") {
            rounds = std::max(1, args[i + 1].toInt());
        } else if (args[i] == "--decode-tokens") {
            decodeTokens = std::max(8, args[i + 1].toInt());
        } else if (args[i] == "--busy") {
            busyProcesses = std::max(0, args[i + 1].toInt());
        } else if (args[i] == "--timeout") {
            timeout = std::max(10, args[i + 1].toInt());
        } else if (args[i] == "--models") {
            models = args[i + 1].split(',');
        } else if (args[i] == "--threads") {
            threadCounts.clear();
            for (const QString& t : args[i + 1].split(','))
                threadCounts.push_back(std::clamp(t.toInt(), 1, processors));
        }
    }
    {
        QFile load(QStringLiteral("/proc/loadavg"));
        const QByteArray average = load.open(QIODevice::ReadOnly) ? load.readAll() : "unknown\n";
        std::printf("machine: %d processors; load average at start: %s", processors,
                    average.constData());
    }

    const QString llamaBench = llamaBenchProgram();
    if (llamaBench.isEmpty())
        std::printf("llama.cpp's llama-bench could not be built: our figures only\n");
    std::map<QString, QString> ggufs;
    for (const QString& model : models) {
        const QString gguf = preparedModel(model);
        if (gguf.isEmpty()) {
            std::fprintf(stderr, "%s: the model could not be prepared\n", qPrintable(model));
            return 1;
        }
        ggufs[model] = gguf;
    }

    std::map<Key, std::vector<Figures>> ours, peer;
    for (int round = 0; round < rounds; ++round) {
        for (const bool busy : {false, true}) {
            if (busy && busyProcesses == 0)
                continue;
            std::optional<BusyLoad> load;
            if (busy)
                load.emplace(busyProcesses);
            for (const QString& model : models) {
                for (const int threads : threadCounts) {
                    const Key key{model, threads, busy};
                    const int pinTo = threads < processors ? threads : 0;
                    // Alternate who goes first, so neither always meets the
                    // same state of a shared machine.
                    const bool peerFirst = !llamaBench.isEmpty() && round % 2 == 1;
                    for (int turn = 0; turn < 2; ++turn) {
                        const bool isPeer = (turn == 0) == peerFirst;
                        if (isPeer && llamaBench.isEmpty())
                            continue;
                        const auto figures =
                            isPeer ? runLlamaCpp(llamaBench, ggufs[model], threads, decodeTokens,
                                                 pinTo, timeout)
                                   : runOurs(model, threads, busy, decodeTokens, pinTo, timeout);
                        if (!figures)
                            continue;
                        std::fprintf(stderr,
                                     "round %d, %s, %s: decode %.1f tokens/s, prefill %.1f "
                                     "tokens/s, first token %.2f s, peak %.0f MB\n",
                                     round + 1, qPrintable(describe(key)),
                                     isPeer ? "llama.cpp" : "ours", figures->decode,
                                     figures->prefill, figures->firstToken, figures->peakMB);
                        (isPeer ? peer : ours)[key].push_back(*figures);
                    }
                }
            }
        }
    }

    double prefillRatio = INFINITY, decodeRatio = INFINITY, gemma4FirstToken = NAN;
    // Medians (printed with their spread) of each engine's runs.
    const auto summarise = [](const QString& who, const std::map<Key, std::vector<Figures>>& all) {
        std::map<Key, Figures> medians;
        for (const auto& [key, runs] : all) {
            const QString prefix = who + ", " + describe(key) + ", ";
            Figures& m = medians[key];
            m.decode = report(prefix + "decode", pick(runs, &Figures::decode), "tokens/s");
            m.prefill = report(prefix + QStringLiteral("prefill of %1 tokens").arg(kPrefillTokens),
                               pick(runs, &Figures::prefill), "tokens/s");
            m.firstToken = report(
                prefix + QStringLiteral("time to first token, %1-token prompt").arg(kChatTokens),
                pick(runs, &Figures::firstToken), "s");
            if (who == QLatin1String("ours"))
                m.followUp = report(prefix + "time to first token, follow-up turn",
                                    pick(runs, &Figures::followUp), "s");
            m.peakMB = report(prefix + "peak memory", pick(runs, &Figures::peakMB), "MB");
            if (who == QLatin1String("ours"))
                m.peakChatMB = report(prefix + "peak memory through the chat prompt",
                                      pick(runs, &Figures::peakChatMB), "MB");
        }
        return medians;
    };
    std::map<Key, Figures> ourMedians = summarise("ours", ours);
    std::map<Key, Figures> peerMedians = summarise("llama.cpp", peer);
    const Key gemma4Quiet{"gemma4", 4, false};
    if (ourMedians.count(gemma4Quiet))
        gemma4FirstToken = ourMedians[gemma4Quiet].firstToken;
    for (const auto& [key, o] : ourMedians) {
        const auto found = peerMedians.find(key);
        if (found == peerMedians.end())
            continue;
        const Figures& p = found->second;
        const QString prefix = "ours / llama.cpp, " + describe(key) + ", ";
        print(prefix + "decode", o.decode / p.decode, "x");
        print(prefix + "prefill", o.prefill / p.prefill, "x");
        print(prefix + "first-token speed (their time / ours)", p.firstToken / o.firstToken, "x");
        print(prefix + "peak memory", o.peakMB / p.peakMB, "x");
        print(prefix + "peak memory, the same work (through the chat prompt)",
              o.peakChatMB / p.peakMB, "x");
        if (!key.busy) {
            prefillRatio = std::min(prefillRatio, o.prefill / p.prefill);
            decodeRatio = std::min(decodeRatio, o.decode / p.decode);
        }
    }
    // How much of its quiet speed each keeps beside the busy processes.
    for (const auto& [key, o] : ourMedians) {
        if (!key.busy)
            continue;
        const Key quiet{key.model, key.threads, false};
        if (ourMedians.count(quiet))
            print("ours busy / quiet, " + describe(quiet).section(',', 0, 1) + ", decode",
                  o.decode / ourMedians[quiet].decode, "x");
        if (peerMedians.count(key) && peerMedians.count(quiet))
            print("llama.cpp busy / quiet, " + describe(quiet).section(',', 0, 1) + ", decode",
                  peerMedians[key].decode / peerMedians[quiet].decode, "x");
    }

    if (!std::isnan(gemma4FirstToken))
        std::printf("gemma4_first_token_seconds: %.3f\n", gemma4FirstToken);
    if (std::isinf(prefillRatio)) {
        std::printf("llama.cpp figures missing: no ratios\n");
        return 0;
    }
    std::printf("prefill_ratio_vs_llamacpp: %.3f\n", prefillRatio);
    std::printf("decode_ratio_vs_llamacpp: %.3f\n", decodeRatio);
    return 0;
}
