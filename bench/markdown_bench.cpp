// Renders 1,000 journal entries of mixed Markdown into MarkdownBlockText
// widgets off-screen and prints, per entry, the parse time (blocks and inline
// runs) and the layout + paint time at a 600-pixel column.
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include "markdown/MarkdownDocument.h"
#include "markdown/ui/MarkdownBlockText.h"

namespace {

// Generates a reproducible set of mixed Chinese and English Markdown texts, then times parsing and
// widget rendering separately for each one. makeEntry builds the texts from one seeded generator,
// and main keeps them so that every pass measures identical input. Each pass collects per-entry
// samples in microseconds and reduces them to means and medians in a Pass. The figures printed at
// the end come from the single pass with the lowest combined mean, so they belong together.
constexpr int kEntries = 1000;
constexpr int kWidth = 600;

// A journal-like entry: mostly short paragraphs and lists, now and then a
// table, a quote or a code block, with inline emphasis, code and links.
QString makeEntry(std::mt19937& random) {
    static const QStringList sentences{
        QString::fromUtf8("今天早上去公园跑了**五公里**，天气*很好*。"),
        QString::fromUtf8("读完了《小王子》的最后一章，想起了很多以前的事情。"),
        QStringLiteral(
            "Met Anna for coffee; we talked about the `trip` plans and ~~cancelled~~ moved it."),
        QString::fromUtf8("工作上终于把那个问题解决了，记录一下思路：先看日志，再缩小范围。"),
        QStringLiteral("Read [this article](https://example.com/essay) about *slow* mornings."),
        QString::fromUtf8("晚饭做了番茄炒蛋和紫菜汤，味道还不错。"),
        QStringLiteral("Note to self: **sleep earlier**, drink more water, call mum."),
    };
    // Yields 0 to n - 1, so n must not be zero. Each call advances the shared generator, so
    // adding, removing or reordering calls changes every later entry.
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    QStringList lines;
    if (pick(3) == 0)
        lines << QStringLiteral("# ") + QString::fromUtf8("周末记录");
    const int paragraphs = 4 + pick(4);
    for (int i = 0; i < paragraphs; ++i)
        lines << sentences[pick(int(sentences.size()))];
    if (pick(2) == 0) {
        lines << QStringLiteral("## ") + QString::fromUtf8("清单");
        // n is drawn once, in the initialiser, giving 2 to 4 items with alternating markers: three
        // items get "1. ", "- ", "1. ". Cutting at 18 UTF-16 units can leave inline markup
        // unclosed, as in "Read [this article".
        for (int i = 0, n = 2 + pick(3); i < n; ++i)
            lines << (i % 2 ? QStringLiteral("- ") : QStringLiteral("1. ")) +
                         sentences[pick(int(sentences.size()))].left(18);
    }
    if (pick(4) == 0)
        lines << QStringLiteral("> ") + sentences[pick(int(sentences.size()))];
    if (pick(5) == 0) {
        lines << QString::fromUtf8("| 项目 | 数值 | 备注 |") << QStringLiteral("|---|---:|---|");
        for (int i = 0, n = 2 + pick(3); i < n; ++i)
            lines << QStringLiteral("| item %1 | %2 | **ok** |").arg(i).arg(pick(1000));
    }
    if (pick(6) == 0)
        lines << QStringLiteral("```") << QStringLiteral("let steps = 18234")
              << QStringLiteral("print(steps / 1000)") << QStringLiteral("```");
    if (pick(5) == 0)
        lines << QStringLiteral("---");
    return lines.join(QLatin1Char('\n'));
}

// Takes a copy because sorting would reorder the caller's samples. The input must not be empty;
// for an even count the upper middle value is returned, so 1,000 samples give index 500.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void print(const char* name, double value, const char* unit) {
    std::printf("%s: %.2f %s\n", name, value, unit);
}

} // namespace

int main(int argc, char* argv[]) {
    // Must come before the QApplication is constructed, since that is when Qt picks its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    std::mt19937 random(2024);
    std::vector<QString> entries;
    double characters = 0;
    for (int i = 0; i < kEntries; ++i) {
        entries.push_back(makeEntry(random));
        // size() counts UTF-16 code units, so a character outside the basic plane adds two.
        characters += entries.back().size();
    }

    // Warm the font and glyph caches so the figures are steady-state.
    for (int i = 0; i < 50; ++i) {
        MarkdownBlockText view(entries[size_t(i)], Qt::black, QColor(0xD4793A));
        // The extra row keeps the image valid when the reported height is 0.
        QImage image(kWidth, view.heightForWidth(kWidth) + 1, QImage::Format_ARGB32_Premultiplied);
        view.resize(kWidth, image.height());
        view.render(&image);
    }

    // The machine is shared: the same 1,000 entries are timed in three
    // passes and the least disturbed pass is reported.
    struct Pass {
        // Parse figures are in microseconds, layout and paint figures in milliseconds.
        double parseMean = 0;
        double parseMedian = 0;
        double layoutMedian = 0;
        double layoutPaintMean = 0;
        double layoutPaintMedian = 0;
    };
    std::vector<Pass> passes;
    for (int round = 0; round < 3; ++round) {
        std::vector<double> parse;
        std::vector<double> layout;
        std::vector<double> layoutPaint;
        QElapsedTimer timer;
        for (const QString& text : entries) {
            timer.start();
            const MarkdownDocument document = MarkdownDocument::parse(text);
            parse.push_back(double(timer.nsecsElapsed()) / 1000.0);
            // Every entry holds at least four sentences, so a result without parts means parsing
            // failed and the timings would be meaningless.
            if (document.parts.isEmpty())
                return 1;

            // Built before the timer restarts, so construction counts towards neither figure.
            MarkdownBlockText view(text, Qt::black, QColor(0xD4793A));
            timer.start();
            const int height = view.heightForWidth(kWidth);
            view.resize(kWidth, height);
            // The timer keeps running after this reading, so the layoutPaint sample includes
            // layout: 400 here and 1,100 there would mean 700 microseconds for allocating, filling
            // and painting the image.
            layout.push_back(double(timer.nsecsElapsed()) / 1000.0);
            QImage image(kWidth, std::max(1, height), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            // DrawChildren alone leaves out the window background, which the white fill replaces.
            view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            layoutPaint.push_back(double(timer.nsecsElapsed()) / 1000.0);
        }
        Pass pass;
        for (double t : parse)
            pass.parseMean += t / kEntries;
        for (double t : layoutPaint)
            pass.layoutPaintMean += t / kEntries / 1000.0;
        pass.parseMedian = median(parse);
        pass.layoutMedian = median(layout) / 1000.0;
        pass.layoutPaintMedian = median(layoutPaint) / 1000.0;
        std::printf("pass_%d: parse %.2f us, layout+paint %.3f ms per entry\n", round + 1,
                    pass.parseMean, pass.layoutPaintMean);
        passes.push_back(pass);
    }
    const Pass best =
        *std::min_element(passes.begin(), passes.end(), [](const Pass& a, const Pass& b) {
            // Scales milliseconds to microseconds before adding: 50 us and 1.2 ms compare as
            // 1,250.
            return a.parseMean + a.layoutPaintMean * 1000 < b.parseMean + b.layoutPaintMean * 1000;
        });

    print("entries", kEntries, "entries");
    print("characters_per_entry", characters / kEntries, "chars");
    print("parse_median_per_entry", best.parseMedian, "us");
    print("layout_median_per_entry", best.layoutMedian, "ms");
    print("layout_paint_median_per_entry", best.layoutPaintMedian, "ms");
    print("parse_per_entry", best.parseMean, "us");
    print("layout_paint_per_entry", best.layoutPaintMean, "ms");
    return 0;
}
