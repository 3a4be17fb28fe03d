// A build whose memory runs out at any one allocation, on any of its threads: it ends with exit 1 and one sentence
// that says so, leaves no file of its own and keeps the earlier book; never a hang, an abort or a wrong book.
#include "archive_fixtures.h"
#include "game_generator.h"
#include "run/build.h"
#include "run/options.h"

#include <QtTest>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <sstream>
#include <streambuf>

#include <execinfo.h>
#include <sys/mman.h>

namespace {

// Which allocations are counted: those of at least least_bytes on the test's own thread (the build's reading and
// writing thread), or on the others. The one counted when the countdown reaches 0 fails, that one alone.
std::atomic<bool> counting{false};
std::atomic<std::int64_t> countdown{0};
std::size_t least_bytes = 0;
bool on_reading_thread = false;
thread_local bool reading_thread = false;

// Where the failed allocation was made, shown if the process ends there.
void *failed_at[64];
int failed_depth = 0;

bool allocation_fails(std::size_t bytes)
{
    if (!counting.load(std::memory_order_relaxed))
        return false;
    if (bytes < least_bytes || reading_thread != on_reading_thread
        || countdown.fetch_sub(1, std::memory_order_relaxed) != 0)
        return false;
    failed_depth = backtrace(failed_at, 64);
    return true;
}

} // namespace

// The builder's own allocations, linked to these in place of the standard ones (the linker's --wrap); those of the
// libraries it uses are left alone. The standard ones are still the sanitizers' where they are in force.
extern "C" {
void *__real__Znwm(std::size_t bytes);
void *__real__Znam(std::size_t bytes);
void *__real__ZnwmRKSt9nothrow_t(std::size_t bytes, const std::nothrow_t &);
void *__real__ZnamRKSt9nothrow_t(std::size_t bytes, const std::nothrow_t &);
void *__real_calloc(std::size_t count, std::size_t bytes);
void *__real_aligned_alloc(std::size_t alignment, std::size_t bytes);
void *__real_mmap(void *address, std::size_t bytes, int protection, int flags, int fd, off_t offset);

void *__wrap__Znwm(std::size_t bytes)
{
    if (allocation_fails(bytes))
        throw std::bad_alloc();
    return __real__Znwm(bytes);
}
void *__wrap__Znam(std::size_t bytes)
{
    if (allocation_fails(bytes))
        throw std::bad_alloc();
    return __real__Znam(bytes);
}
void *__wrap__ZnwmRKSt9nothrow_t(std::size_t bytes, const std::nothrow_t &nothrow)
{
    return allocation_fails(bytes) ? nullptr : __real__ZnwmRKSt9nothrow_t(bytes, nothrow);
}
void *__wrap__ZnamRKSt9nothrow_t(std::size_t bytes, const std::nothrow_t &nothrow)
{
    return allocation_fails(bytes) ? nullptr : __real__ZnamRKSt9nothrow_t(bytes, nothrow);
}
void *__wrap_calloc(std::size_t count, std::size_t bytes)
{
    return allocation_fails(count * bytes) ? nullptr : __real_calloc(count, bytes);
}
void *__wrap_aligned_alloc(std::size_t alignment, std::size_t bytes)
{
    return allocation_fails(bytes) ? nullptr : __real_aligned_alloc(alignment, bytes);
}
// Memory mapped for itself, not a file's.
void *__wrap_mmap(void *address, std::size_t bytes, int protection, int flags, int fd, off_t offset)
{
    if ((flags & MAP_ANONYMOUS) && allocation_fails(bytes))
        return MAP_FAILED;
    return __real_mmap(address, bytes, protection, flags, fd, offset);
}
}

namespace {

// Output kept without allocating, since an allocation of the reading thread may fail at any time.
class FixedBuffer : public std::streambuf {
public:
    FixedBuffer() { setp(text_, text_ + sizeof text_); }
    QString text() const { return QString::fromUtf8(pbase(), int(pptr() - pbase())); }

private:
    char text_[1 << 16];
};

struct Outcome {
    int code = -1;
    QString out;
    QString err;
    bool failed_allocation = false;
};

// A build with the allocation at countdown failing, or none when it is negative; counted shows how many
// allocations were counted.
Outcome build(const zbook::Options &options, std::int64_t fail_at, std::int64_t *counted = nullptr)
{
    FixedBuffer out_buffer;
    FixedBuffer err_buffer;
    std::ostream out(&out_buffer);
    std::ostream err(&err_buffer);
    constexpr std::int64_t kNever = std::int64_t(1) << 60;
    const std::int64_t start = fail_at < 0 ? kNever : fail_at;
    countdown = start;
    reading_thread = true;
    counting = true;
    Outcome outcome;
    outcome.code = zbook::run_build(options, out, err);
    counting = false;
    reading_thread = false;
    const std::int64_t left = countdown;
    outcome.failed_allocation = left < 0;
    if (counted)
        *counted = start - left;
    outcome.out = out_buffer.text();
    outcome.err = err_buffer.text();
    return outcome;
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestBuildFailures : public QObject {
    Q_OBJECT

private:
    QTemporaryDir temp;
    QByteArray games;

    QString path(const QString &name) const { return temp.filePath(name); }

private slots:
    void initTestCase()
    {
        std::set_terminate([] {
            std::fputs("ended where this allocation failed:\n", stderr);
            backtrace_symbols_fd(failed_at, failed_depth, 2);
            std::abort();
        });
        QVERIFY(temp.isValid());
        std::ostringstream text;
        QVERIFY(zbook::gamegen::write_games(text, 29, 1000));
        games = QByteArray::fromStdString(text.str());
    }

    // Each row fails, one build after another, every allocation counted in the row's build in turn, from the
    // first, at least `most` of them spread over all.
    void any_allocation_that_fails_ends_the_build_cleanly_data()
    {
        QTest::addColumn<unsigned>("threads");
        QTest::addColumn<int>("memory_mb");
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<bool>("reading_thread");
        QTest::addColumn<int>("least_bytes");
        QTest::addColumn<int>("most");

        // One thread reads, records and writes; runs on disk when the budget is small.
        QTest::newRow("one thread, book planned") << 1u << 64 << false << true << 0 << 3000;
        QTest::newRow("one thread, runs on disk") << 1u << 1 << false << true << 0 << 3000;
        // With workers, the reading thread hands chunks on, reads some itself and writes the book.
        QTest::newRow("reading thread with workers") << 4u << 64 << false << true << 0 << 1500;
        QTest::newRow("workers, book planned") << 4u << 64 << false << false << 0 << 1500;
        QTest::newRow("workers, runs on disk") << 4u << 1 << false << false << 0 << 1500;
        // The large ones alone (chunks, table blocks, caches, sort buffers), each of them.
        QTest::newRow("workers, large allocations") << 6u << 64 << false << false << 16384 << 100000;
        QTest::newRow("reading thread, large allocations") << 6u << 1 << false << true << 16384 << 100000;
        // Compressed input is decoded on a thread of its own.
        QTest::newRow("decoding thread and a worker") << 2u << 64 << true << false << 0 << 1500;
    }

    void any_allocation_that_fails_ends_the_build_cleanly()
    {
        QFETCH(unsigned, threads);
        QFETCH(int, memory_mb);
        QFETCH(bool, compressed);
        QFETCH(bool, reading_thread);
        QFETCH(int, least_bytes);
        QFETCH(int, most);

        QDir folder(path(QTest::currentDataTag()));
        QVERIFY(folder.mkpath("."));
        const QString input = folder.filePath(compressed ? "games.pgn.zst" : "games.pgn");
        write_file(input, compressed ? QByteArray::fromStdString(zbook::fixtures::compressed(games.toStdString(),
                                                                                              "zstd"))
                                     : games);
        zbook::Options options;
        options.pgn = input.toStdString();
        options.output = folder.filePath("book.bin").toStdString();
        options.max_ply = 60;
        options.min_count = 1;
        options.threads = threads;
        options.memory_mb = std::uint64_t(memory_mb);

        ::least_bytes = std::size_t(least_bytes);
        ::on_reading_thread = reading_thread;
        std::int64_t counted = 0;
        const Outcome whole = build(options, -1, &counted);
        QVERIFY2(whole.code == 0, qPrintable(whole.err));
        const QByteArray book = read_file(folder.filePath("book.bin"));
        QVERIFY(!book.isEmpty());
        QVERIFY2(counted > 0, "no allocation of the kind counted");
        const QStringList files = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        const QByteArray old_book(16, '\x5a');
        const QString expected_error = QStringLiteral(
            "Error: the build ran out of memory (--memory %1 MB, --threads %2): the system gives it less, so run it "
            "again with a smaller --memory or fewer --threads\n").arg(memory_mb).arg(threads);
#ifdef ZBOOK_SANITIZED
        // A build under the sanitizers takes ten to twenty times as long: fewer of them, still spread over all.
        most = std::max(most / 20, 1);
#endif
        const std::int64_t step = std::max<std::int64_t>(1, counted / most);
        int failed = 0;
        for (std::int64_t fail_at = 0; fail_at < counted; fail_at += step) {
            write_file(folder.filePath("book.bin"), old_book);
            const Outcome outcome = build(options, fail_at);
            const QString where = QStringLiteral("allocation %1 of %2: exit %3, %4")
                                      .arg(fail_at).arg(counted).arg(outcome.code).arg(outcome.err);
            // With several threads the allocations come in another order at each build, and the one counted may
            // never come.
            if (!outcome.failed_allocation) {
                QVERIFY2(outcome.code == 0, qPrintable(where));
                QVERIFY2(read_file(folder.filePath("book.bin")) == book, qPrintable(where));
                continue;
            }
            ++failed;
            QVERIFY2(outcome.code == 1, qPrintable(where));
            QVERIFY2(outcome.err == expected_error, qPrintable(where));
            const QStringList left = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
            QVERIFY2(left == files, qPrintable(where + left.join(' ')));
            QVERIFY2(read_file(folder.filePath("book.bin")) == old_book, qPrintable(where));
        }
        QVERIFY(failed > 0);
    }
};

QTEST_GUILESS_MAIN(TestBuildFailures)
#include "test_build_failures.moc"
