// Loads a generated CSV of a million videos and sets row statuses on the loaded table; prints one
// figure per line with its goal. With --import-only, measures the CSV import alone, without the window.

#include "bench_support.h"
#include "logic/csv_import.h"
#include "logic/video_list.h"
#include "window/video_table_model.h"
#include "window/youtube_downloader.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double best_of_3(const std::function<void()>& work)
{
    double best = seconds_of(work);
    for (int i = 0; i < 2; ++i)
        best = std::min(best, seconds_of(work));
    return best;
}

// Rows like an export of a playlist: "#", a title of about 45 characters, some of them not ASCII
// and some quoted because they hold a comma, and a watch link.
void write_csv(const QString& path, int rows)
{
    static const char* const words[] = {"Live",   "session", "Café",     "naïve",    "Über",     "Mix",
                                        "日本語", "ライブ",  "Señor",    "Official", "Video",    "Remastered",
                                        "2024",   "Часть",   "première", "acoustic", "Ελληνικά", "full"};
    static const char id_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::mt19937 random(12345);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    std::string text = "#,title,videoUrl\n";
    for (int row = 1; row <= rows; ++row) {
        std::string title;
        while (title.size() < 42) {
            if (!title.empty())
                title += ' ';
            title += words[random() % std::size(words)];
        }
        const bool quoted = random() % 10 == 0;
        text += std::to_string(row);
        text += quoted ? ",\"" + title + ", part 2\"," : "," + title + ",";
        text += "https://www.youtube.com/watch?v=";
        for (int i = 0; i < 11; ++i)
            text += id_chars[random() % 64];
        text += '\n';
        if (text.size() > (1 << 20)) {
            file.write(text.data(), qint64(text.size()));
            text.clear();
        }
    }
    file.write(text.data(), qint64(text.size()));
}

double iconv_seconds(const QString& path)
{
    const QString iconv = QStandardPaths::findExecutable(QStringLiteral("iconv"));
    if (iconv.isEmpty())
        return -1;
    return best_of_3([&] {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(iconv, {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"),
                              QStringLiteral("UTF-8"), path});
        if (!process.waitForFinished(-1) || process.exitCode() != 0)
            qFatal("iconv failed");
    });
}

long peak_rss_mb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLong() / 1024;
    }
    return -1;
}

// Average microseconds of one status update with its event pass, over `count` rows in four runs
// spread through the table.
double status_update_us(YouTubeDownloader& controller, qsizetype rows, int count)
{
    const QString status = QStringLiteral("Downloading...");
    const int per_run = count / 4;
    const double seconds = seconds_of([&] {
        for (const double at : {0.1, 0.4, 0.7, 0.95}) {
            const qsizetype first = std::min(qsizetype(double(rows) * at), rows - per_run);
            for (qsizetype i = first; i < first + per_run; ++i) {
                controller.update_tree_status(i, status);
                QCoreApplication::processEvents();
            }
        }
    });
    return seconds * 1e6 / (per_run * 4);
}

// How much the heap grows, in MiB, when `failed` rows spread through the table fail with a reason of
// their own, set as the batch sets them. Negative where the C library cannot tell.
double failure_reasons_mb(YouTubeDownloader& controller, qsizetype rows, int failed)
{
#if defined(__GLIBC__)
    const auto in_use = [] { return double(mallinfo2().uordblks) / (1 << 20); };
    const double before = in_use();
    for (int k = 0; k < failed; ++k) {
        const qsizetype row = rows / failed * k;
        controller.update_tree_status(row, QStringLiteral("Failed"));
        controller.table_model()->set_failure_reason(
            row, QStringLiteral("Unable to download webpage: HTTP Error 429: Too Many Requests (row %1)")
                     .arg(row));
    }
    QCoreApplication::processEvents();
    return in_use() - before;
#else
    Q_UNUSED(controller);
    Q_UNUSED(rows);
    Q_UNUSED(failed);
    return -1;
#endif
}

void measure_window(const QString& big, const QString& small, qsizetype big_rows, double iconv)
{
    QMainWindow window;
    YouTubeDownloader controller(&window);
    window.show();
    QCoreApplication::processEvents();
    const double load = best_of_3([&] {
        controller.load_csv(big);
        QCoreApplication::processEvents();
    });
    if (controller.video_list->size() != big_rows)
        qFatal("the load lost rows");
    std::printf("csv_load_1m_seconds %.3f\n", load);
    if (iconv > 0)
        std::printf("csv_load_1m_vs_iconv ratio %.2f (goal <= 2)\n", load / iconv);
    std::printf("peak_rss_mb %ld (goal < 300)\n", peak_rss_mb());

    constexpr int updates = 2000;
    const double big_us = status_update_us(controller, big_rows, updates);
    // Measured on the million rows before the small list replaces them.
    const double reasons = failure_reasons_mb(controller, big_rows, 1000);
    controller.load_csv(small);
    QCoreApplication::processEvents();
    const double small_us = status_update_us(controller, controller.video_list->size(), updates / 2);
    if (reasons >= 0)
        std::printf("failure_reasons_1k_of_1m_mb %.2f (goal <= 4)\n", reasons);
    std::printf("status_update_1m_us %.1f\n", big_us);
    std::printf("status_update_1k_us %.1f\n", small_us);
    std::printf("status_update_ratio %.2f (goal <= 1.5)\n", big_us / small_us);
}

} // namespace

int main(int argc, char** argv)
{
    bench::prefer_offscreen();
    QApplication app(argc, argv);

    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("videos_1m.csv"));
    const QString small = dir.filePath(QStringLiteral("videos_1k.csv"));
    constexpr int big_rows = 1000000;
    write_csv(big, big_rows);
    write_csv(small, 1000);
    std::printf("csv_1m_mb %.1f\n", double(QFile(big).size()) / (1 << 20));

    const double iconv = iconv_seconds(big);
    std::printf("iconv_1m_seconds %.3f\n", iconv);

    if (!app.arguments().contains(QStringLiteral("--import-only")))
        measure_window(big, small, big_rows, iconv);

    // The import alone, last so that it leaves peak_rss_mb alone.
    const double import = best_of_3([&] {
        VideoList list;
        const Result<qsizetype> accepted = import_csv(big, list);
        if (!accepted || *accepted != big_rows)
            qFatal("the import lost rows");
    });
    std::printf("csv_import_1m_seconds %.3f (without the window)\n", import);
    if (iconv > 0)
        std::printf("csv_import_1m_vs_iconv ratio %.2f\n", import / iconv);
    return 0;
}
