// The safetensors reader and the weight store: tensors read in place, every
// kind of damaged header refused with a clear reason, shards through the
// index, and a deterministic fuzzer over the header parser.
#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "SafeTensorsWriter.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "llm/SafeTensorsFile.h"
#include "llm/gguf/SourceWeights.h"

namespace {

// Builds a raw file image: an 8-byte length, the header text, then the tensor data. The length
// defaults to the real header size; passing one makes the prefix disagree with what follows, so
// fileWith("{}", {}, 1000) is a 10-byte file that claims a 1000-byte header.
QByteArray fileWith(const QByteArray& header, const QByteArray& data = {},
                    std::optional<uint64_t> length = std::nullopt) {
    QByteArray bytes(8, '\0');
    const uint64_t value = length.value_or(uint64_t(header.size()));
    std::memcpy(bytes.data(), &value, 8);
    return bytes + header + data;
}

// One tensor per case the reader must tell apart. 65504 is the largest finite half and 1/16384 the
// smallest normal one; the four 0xff bytes are -1 as I32. An empty shape means one element, while
// {0, 4} means none and carries no bytes. The fuzzer and the truncation test start from this same
// valid image.
QByteArray sampleFile() {
    SafeTensorsWriter writer;
    writer.add("weights", "F32", {2, 3}, SafeTensorsWriter::f32({1, 2, 3, 4, 5, 6}));
    writer.add("half", "F16", {4}, SafeTensorsWriter::f16({0.5, -2, 65504, 1.0 / 16384}));
    writer.add("brain", "BF16", {2}, SafeTensorsWriter::bf16({1.5, -3}));
    writer.add("codes", "U32", {3}, SafeTensorsWriter::u32({0x12345678u, 0, 0xFFFFFFFFu}));
    writer.add("ids", "I32", {1}, QByteArray("\xff\xff\xff\xff", 4));
    writer.add("bytes", "U8", {5}, QByteArray("abcde"));
    writer.add("scalar", "F32", {}, SafeTensorsWriter::f32({7}));
    writer.add("empty", "F32", {0, 4}, QByteArray());
    writer.setMetadata("format", "mlx");
    return writer.bytes();
}

// Whether the file holds the bytes once written.
bool writeFile(const QString& path, const QByteArray& bytes) {
    return QFileInfo(TestFiles::write(path, bytes)).size() == bytes.size();
}

} // namespace

class SafeTensorsTest : public QObject {
    Q_OBJECT
public:
    // Qt Test calls a static initMain before it creates the application object, so the sandbox is
    // in place before any Qt start-up code or test runs.
    static void initMain() { TestSandbox::install(); }

private slots:
    // Qt Test runs the private slots in declaration order. A slot ending in _data is not a test
    // itself: it fills the table whose rows are fed one by one to the slot of the same name.
    void readsTensorsInPlace();
    void acceptsPaddingAndEmptyTensors();
    void floatTensorsAsF32();
    void malformedHeaders_data();
    void malformedHeaders();
    void openReportsTheFile();
    void fuzzHeaderParser();
    void shardsThroughTheIndex();
    void storeErrors_data();
    void storeErrors();
};

void SafeTensorsTest::readsTensorsInPlace() {
    QTemporaryDir dir;
    const QString path = dir.filePath("model.safetensors");
    QVERIFY(writeFile(path, sampleFile()));
    QString error;
    // Declared after dir, so it is destroyed first and lets go of the file before the temporary
    // directory is deleted.
    auto file = SafeTensorsFile::open(path, &error);
    QVERIFY2(file, qPrintable(error));
    // Names come back sorted, not in the order sampleFile added them.
    QCOMPARE(file->names(),
             (QStringList{"brain", "bytes", "codes", "empty", "half", "ids", "scalar", "weights"}));

    const TensorView* weights = file->find("weights");
    QVERIFY(weights);
    QCOMPARE(weights->dtype, TensorDType::F32);
    QCOMPARE(weights->shape, (std::vector<int64_t>{2, 3}));
    QCOMPARE(weights->byteSize, 24);
    float values[6];
    // Copied out rather than read through a float pointer, because a view points into the file's
    // bytes and the header length decides how they are aligned.
    std::memcpy(values, weights->data, 24);
    QCOMPARE(values[5], 6.0f);

    const TensorView* codes = file->find("codes");
    QCOMPARE(codes->dtype, TensorDType::U32);
    uint32_t word;
    std::memcpy(&word, codes->data, 4);
    QCOMPARE(word, 0x12345678u);
    QCOMPARE(file->find("half")->dtype, TensorDType::F16);
    QCOMPARE(file->find("brain")->dtype, TensorDType::BF16);
    QCOMPARE(file->find("ids")->dtype, TensorDType::I32);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(file->find("bytes")->data), 5),
             QByteArray("abcde"));
    // The product over an empty shape is 1, so a scalar has one element. A zero dimension makes
    // the product 0, yet the tensor is still found and keeps its shape.
    QCOMPARE(file->find("scalar")->elementCount(), 1);
    QCOMPARE(file->find("empty")->byteSize, 0);
    QCOMPARE(file->find("empty")->shapeText(), QString("[0, 4]"));
    QVERIFY(!file->find("missing"));
}

void SafeTensorsTest::acceptsPaddingAndEmptyTensors() {
    // The six trailing spaces count towards the declared header length. Tensor b is empty and
    // starts exactly where the data ends, at [2,2], which must not be taken for an overrun.
    const QByteArray header =
        R"({"a":{"dtype":"U8","shape":[2],"data_offsets":[0,2]},"b":{"dtype":"F16","shape":[0],"data_offsets":[2,2]}})"
        "      ";
    QString error;
    // Both temporaries live until the end of this full expression, so the pointer is valid during
    // the call but not afterwards. The checks below therefore read only the parsed result.
    const auto parsed = SafeTensorsFile::parseHeader(
        reinterpret_cast<const uchar*>(fileWith(header, "xy").constData()),
        fileWith(header, "xy").size(), &error);
    QVERIFY2(parsed, qPrintable(error));
    QCOMPARE(parsed->tensors.size(), size_t(2));
    QCOMPARE(parsed->dataOffset, 8 + header.size());
}

// Every float width converts exactly, wherever the data lies in the file.
void SafeTensorsTest::floatTensorsAsF32() {
    // Chosen for the edges of the half format: its largest finite value, its smallest subnormal
    // (2^-24) and its largest subnormal (1023 * 2^-24). Negative zero and the infinities must keep
    // their sign, and 1/3 and 1e-3 have to be rounded when stored.
    const std::vector<double> values{0.5,
                                     -2,
                                     65504,
                                     std::ldexp(1.0, -24),
                                     1023 * std::ldexp(1.0, -24),
                                     -0.0,
                                     1.0 / 3,
                                     INFINITY,
                                     -INFINITY,
                                     1e-3};
    SafeTensorsWriter writer;
    // One byte of padding pushes the next tensor to an odd address. The second pad restores even
    // alignment: 1 + 20 + 1 = 22 bytes come before "half".
    writer.add("pad", "U8", {1}, QByteArray("p"));
    writer.add("half at odd address", "F16", {10}, SafeTensorsWriter::f16(values));
    writer.add("pad 2", "U8", {1}, QByteArray("p"));
    writer.add("half", "F16", {10}, SafeTensorsWriter::f16(values));
    writer.add("brain", "BF16", {10}, SafeTensorsWriter::bf16(values));
    writer.add("single", "F32", {10}, SafeTensorsWriter::f32(values));
    writer.add("codes", "U32", {1}, SafeTensorsWriter::u32({7}));
    QTemporaryDir dir;
    const QString path = dir.filePath("model.safetensors");
    QVERIFY(writeFile(path, writer.bytes()));
    QString error;
    auto file = SafeTensorsFile::open(path, &error);
    QVERIFY2(file, qPrintable(error));
    // Makes sure the unaligned case is really exercised; a change in the writer's layout would
    // otherwise turn it into a second aligned case unnoticed.
    QVERIFY(reinterpret_cast<uintptr_t>(file->find("half at odd address")->data) % 2 == 1);

    // Compares bit patterns because QCOMPARE on floats is approximate and -0.0 equals 0.0, so a
    // lost sign or a wrong last bit would pass.
    const auto bits = [](float value) { return std::bit_cast<uint32_t>(value); };
    for (const auto& [name, dtype] : {std::pair{"half at odd address", "F16"},
                                      {"half", "F16"},
                                      {"brain", "BF16"},
                                      {"single", "F32"}}) {
        const TensorView* tensor = file->find(name);
        QVERIFY(tensor->isFloat());
        const std::vector<float> floats = tensor->toFloats();
        QCOMPARE(floats.size(), values.size());
        // The expected value is the input rounded to the stored type, not the input itself: 1/3
        // kept as F16 is 1365/4096, and the widened float must equal exactly that.
        for (size_t i = 0; i < values.size(); ++i)
            QCOMPARE(bits(floats[i]), bits(float(SafeTensorsWriter::roundTo(dtype, values[i]))));
    }
    // Integer tensors are not converted; the empty vector is how toFloats says so.
    QVERIFY(!file->find("codes")->isFloat());
    QVERIFY(file->find("codes")->toFloats().empty());
}

// Each row pairs a damaged image with a fragment of the reason expected for it. The rest of the
// image is kept valid where possible, so that the intended check is the one that refuses it.
void SafeTensorsTest::malformedHeaders_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    // Backs the [0,4] ranges below with real bytes, so those rows are not refused for running past
    // the end of the file.
    const QByteArray four(4, '\0');
    QTest::newRow("empty file") << QByteArray() << "文件过短 (0 字节)";
    QTest::newRow("seven bytes") << QByteArray(7, '\0') << "文件过短 (7 字节)";
    QTest::newRow("length beyond the file")
        << fileWith("{}", {}, 1000) << "头部长度 1000 与文件大小 10 不符";
    // 2^63 does not fit a signed 64-bit integer and would turn negative if converted before the
    // range check.
    QTest::newRow("length 2^63") << fileWith("{}", {}, uint64_t(1) << 63) << "头部长度";
    QTest::newRow("length zero") << fileWith("{}", {}, 0) << "头部长度 0";
    QTest::newRow("header not JSON") << fileWith(R"({"a":)") << "JSON 解析失败";
    QTest::newRow("header an array") << fileWith("[1,2]") << "不是 JSON 对象";
    QTest::newRow("entry not an object") << fileWith(R"({"t":5})") << "张量 \"t\" 不是对象";
    QTest::newRow("empty name") << fileWith(
                                       R"({"":{"dtype":"U8","shape":[0],"data_offsets":[0,0]}})")
                                << "名称为空";
    QTest::newRow("missing dtype")
        << fileWith(R"({"t":{"shape":[1],"data_offsets":[0,4]}})", four) << "缺少 dtype";
    QTest::newRow("unknown dtype")
        << fileWith(R"({"t":{"dtype":"F128","shape":[1],"data_offsets":[0,4]}})", four)
        << "的数据类型未知: F128";
    QTest::newRow("missing shape")
        << fileWith(R"({"t":{"dtype":"F32","data_offsets":[0,4]}})", four) << "缺少 shape";
    QTest::newRow("negative dimension")
        << fileWith(R"({"t":{"dtype":"F32","shape":[-1],"data_offsets":[0,4]}})", four)
        << "无效的维度";
    QTest::newRow("fractional dimension")
        << fileWith(R"({"t":{"dtype":"U8","shape":[1.5],"data_offsets":[0,4]}})", four)
        << "无效的维度";
    // As a number, 4 would match the four data bytes exactly, so only the check on the JSON type
    // can refuse this row.
    QTest::newRow("string dimension")
        << fileWith(R"({"t":{"dtype":"U8","shape":["4"],"data_offsets":[0,4]}})", four)
        << "无效的维度";
    // Each dimension is 2^40. Their product, 2^80, would wrap to 0 in 64 bits, so the overflow has
    // to be caught while multiplying.
    QTest::newRow("overflowing shape")
        << fileWith(
               R"({"t":{"dtype":"F32","shape":[1099511627776,1099511627776],"data_offsets":[0,4]}})",
               four)
        << "过大";
    // Nine ones still multiply to one byte, which matches [0,1]; the number of dimensions is the
    // only thing wrong.
    QTest::newRow("nine dimensions")
        << fileWith(R"({"t":{"dtype":"U8","shape":[1,1,1,1,1,1,1,1,1],"data_offsets":[0,1]}})",
                    four)
        << "维数过多";
    QTest::newRow("missing offsets")
        << fileWith(R"({"t":{"dtype":"F32","shape":[1]}})", four) << "缺少 data_offsets";
    QTest::newRow("three offsets")
        << fileWith(R"({"t":{"dtype":"F32","shape":[1],"data_offsets":[0,4,8]}})", four)
        << "缺少 data_offsets";
    QTest::newRow("reversed offsets")
        << fileWith(R"({"t":{"dtype":"F32","shape":[1],"data_offsets":[4,0]}})", four)
        << "data_offsets 无效";
    // The range is 4 bytes long, just what one F32 needs, so comparing sizes alone would let it
    // through.
    QTest::newRow("negative offset")
        << fileWith(R"({"t":{"dtype":"F32","shape":[1],"data_offsets":[-4,0]}})", four)
        << "data_offsets 无效";
    // 100 floats do take 400 bytes, so shape and range agree; only the 4 bytes actually present
    // contradict them.
    QTest::newRow("offsets past the end")
        << fileWith(R"({"t":{"dtype":"F32","shape":[100],"data_offsets":[0,400]}})", four)
        << "超出文件末尾";
    QTest::newRow("size against shape")
        << fileWith(R"({"t":{"dtype":"F32","shape":[2],"data_offsets":[0,4]}})", four)
        << "的字节数 (4) 与 shape × 元素大小不符";
    // Each tensor is valid alone and ends within the data; they share byte 2, which shows only
    // when the ranges are compared with each other.
    QTest::newRow("overlapping tensors")
        << fileWith(
               R"({"a":{"dtype":"U8","shape":[3],"data_offsets":[0,3]},"b":{"dtype":"U8","shape":[2],"data_offsets":[2,4]}})",
               four)
        << "数据重叠";
    QTest::newRow("metadata not an object")
        << fileWith(R"({"__metadata__":[1]})") << "__metadata__ 不是对象";
}

void SafeTensorsTest::malformedHeaders() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QString error;
    const auto parsed = SafeTensorsFile::parseHeader(
        reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), &error);
    QVERIFY(!parsed);
    // The common prefix proves the message went through the header error path, and the fragment
    // that it gives the right reason.
    QVERIFY2(error.startsWith("safetensors 文件头无效: ") && error.contains(expected),
             qPrintable(error));
}

void SafeTensorsTest::openReportsTheFile() {
    QTemporaryDir dir;
    QString error;
    // The same error string serves all three failures. The startsWith checks therefore also show
    // that a new message replaces the old one instead of being appended to it.
    QVERIFY(!SafeTensorsFile::open(dir.filePath("absent.safetensors"), &error));
    QVERIFY2(error.startsWith("无法打开模型文件 absent.safetensors"), qPrintable(error));

    // Cutting three bytes off the end leaves the header intact, so parsing gets as far as
    // comparing the tensor ranges with the shortened data. The message gains the file name, which
    // parseHeader alone cannot know.
    QByteArray truncated = sampleFile();
    truncated.chop(3);
    QVERIFY(writeFile(dir.filePath("cut.safetensors"), truncated));
    QVERIFY(!SafeTensorsFile::open(dir.filePath("cut.safetensors"), &error));
    QVERIFY2(error.startsWith("cut.safetensors: safetensors 文件头无效: ") &&
                 error.contains("超出文件末尾"),
             qPrintable(error));

    QVERIFY(writeFile(dir.filePath("tiny.safetensors"), "abc"));
    QVERIFY(!SafeTensorsFile::open(dir.filePath("tiny.safetensors"), &error));
    QVERIFY2(error.contains("文件过短 (3 字节)"), qPrintable(error));
}

// Random damage to a valid file: every result is either a clear error or a
// header whose tensors all lie inside the file without overlapping.
void SafeTensorsTest::fuzzHeaderParser() {
    const QByteArray base = sampleFile();
    // Offset of the first data byte in the undamaged file. It is not updated as mutations shift
    // bytes, so below it is only an aim and has to be checked against the current size.
    const int headerEnd = 8 + int(qFromLittleEndian<quint64>(base.constData()));
    // A fixed seed, with plain modulo in place of a standard distribution, whose results differ
    // between libraries: the same cases come up on every platform.
    std::mt19937 random(20240601);
    // Returns 0 for an empty range, so an image already cut to nothing does not divide by zero.
    const auto below = [&](int n) { return n <= 0 ? 0 : int(random() % uint32_t(n)); };
    // Fragments that strain number and string handling: 18446744073709551616 is 2^64, one past the
    // unsigned 64-bit range, and 9007199254740993 is 2^53 + 1, which a double cannot hold exactly.
    const QList<QByteArray> tokens{
        "-1",      "1e300",    "18446744073709551616", "0.5", "null", "[]", "{}",
        "\"F32\"", "\"U32\"",  "9007199254740993",     ",",   ":",    "\"", "\\u0000",
        "[0,0]",   "\"shape\""};
    QElapsedTimer timer;
    timer.start();
    int accepted = 0;
    const int cases = 20000;
    for (int i = 0; i < cases; ++i) {
        QByteArray bytes = base;
        // One to four mutations are applied in turn, each to the result of the one before, so
        // every case below must cope with an image that is already shortened or empty.
        const int mutations = 1 + below(4);
        for (int m = 0; m < mutations; ++m) {
            const int at = below(bytes.size());
            switch (below(8)) {
            case 0: // flip a bit, mostly inside the header
                // Positions in the data are clamped to the last header byte, and the modulo keeps
                // the index valid once the image is shorter than the original header.
                if (!bytes.isEmpty())
                    bytes[std::min(at, headerEnd - 1) % bytes.size()] ^= char(1 << below(8));
                break;
            case 1: // a random byte
                if (!bytes.isEmpty())
                    bytes[at] = char(below(256));
                break;
            case 2: // cut a piece out
                bytes.remove(at, below(16) + 1);
                break;
            case 3: // insert a JSON-ish token
                bytes.insert(std::min(at, headerEnd), tokens[below(int(tokens.size()))]);
                break;
            case 4: // truncate
                // The new length runs from 0 to the full size, so this can leave an empty image or
                // change nothing.
                bytes.truncate(below(bytes.size() + 1));
                break;
            case 5: { // another header length
                // The fourth entry lies within 8 of the original length either way, for near
                // misses; the others are tiny, huge or random.
                const uint64_t lengths[] = {0,
                                            1,
                                            7,
                                            uint64_t(headerEnd - 8 + below(17) - 8),
                                            uint64_t(1) << 40,
                                            ~uint64_t(0),
                                            uint64_t(random())};
                const uint64_t value = lengths[below(7)];
                if (bytes.size() >= 8)
                    std::memcpy(bytes.data(), &value, 8);
                break;
            }
            // Swapping digit for digit usually leaves the JSON well formed, so the damage reaches
            // the checks on dimensions and offsets instead of stopping at the JSON parser.
            case 6: { // change a digit inside the header
                const int pos = 8 + below(headerEnd - 8);
                if (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9')
                    bytes[pos] = char('0' + below(10));
                break;
            }
            case 7: // duplicate a run
                if (!bytes.isEmpty())
                    bytes.insert(at, bytes.mid(at, below(32)));
                break;
            }
        }
        QString error;
        const auto parsed = SafeTensorsFile::parseHeader(
            reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), &error);
        if (!parsed) {
            QVERIFY2(!error.isEmpty(), "a refusal always says why");
            continue;
        }
        ++accepted;
        const int64_t dataSize = bytes.size() - parsed->dataOffset;
        // The smallest header is "{}", so data cannot start before byte 8 + 2 = 10.
        QVERIFY(parsed->dataOffset >= 10 && parsed->dataOffset <= bytes.size());
        std::vector<std::pair<int64_t, int64_t>> ranges;
        // Offsets are relative to the start of the data, hence the comparison with dataSize and
        // not the file size.
        for (const TensorInfo& t : parsed->tensors) {
            QVERIFY(t.begin >= 0 && t.begin <= t.end && t.end <= dataSize);
            QCOMPARE(t.end - t.begin, t.elementCount() * tensorDTypeSize(t.dtype));
            // Empty tensors are left out because they share no byte with anything: [5,5] inside
            // [0,10] is harmless but would fail the neighbour check below.
            if (t.end > t.begin)
                ranges.push_back({t.begin, t.end});
        }
        // Once sorted by start, comparing neighbours is enough: if each range begins at or after
        // the end of the one before, no two can overlap.
        std::sort(ranges.begin(), ranges.end());
        for (size_t r = 1; r < ranges.size(); ++r)
            QVERIFY(ranges[r].first >= ranges[r - 1].second);
    }
    qInfo("%d cases, %d accepted, %lld ms", cases, accepted, timer.elapsed());
    // A parser that refused everything would pass the loop without its range checks ever running.
    QVERIFY(accepted > 0);
}

// The index decides which files are opened: the garbage file would make the store fail if the
// folder were simply scanned. The tensor missing from weight_map must not stop its shard from
// loading.
void SafeTensorsTest::shardsThroughTheIndex() {
    QTemporaryDir dir;
    SafeTensorsWriter first, second;
    first.add("a", "F32", {1}, SafeTensorsWriter::f32({1}));
    second.add("b", "F32", {1}, SafeTensorsWriter::f32({2}));
    second.add("unlisted", "U8", {1}, "z");
    QVERIFY(first.write(dir.filePath("model-00001-of-00002.safetensors")));
    QVERIFY(second.write(dir.filePath("model-00002-of-00002.safetensors")));
    // A stray file beside the shards is not part of the model.
    QVERIFY(writeFile(dir.filePath("other.safetensors"), "garbage"));
    QVERIFY(writeFile(
        dir.filePath("model.safetensors.index.json"),
        R"({"metadata":{},"weight_map":{"a":"model-00001-of-00002.safetensors","b":"model-00002-of-00002.safetensors"}})"));
    QString error;
    auto store = SourceWeights::open(dir.path(), &error);
    QVERIFY2(store, qPrintable(error));
    QCOMPARE(store->filePaths().size(), 2);
    QVERIFY(store->find("a") && store->find("b"));
    // Reading 2 shows that "b" resolves to the second shard's data, not to the first tensor of the
    // first shard.
    float value;
    std::memcpy(&value, store->find("b")->data, 4);
    QCOMPARE(value, 2.0f);
}

// An empty index string means no index file is written; storeErrors then writes a second shard
// instead.
void SafeTensorsTest::storeErrors_data() {
    QTest::addColumn<QString>("index");
    QTest::addColumn<QString>("expected");
    const QString invalid = "model.safetensors.index.json 无效";
    QTest::newRow("index not JSON") << "{" << invalid;
    QTest::newRow("no weight_map") << R"({"metadata":{}})" << invalid;
    QTest::newRow("empty weight_map") << R"({"weight_map":{}})" << invalid;
    // The index may name only files directly in the model folder. These names must be refused as
    // an invalid index, before any attempt to open them could report a missing file.
    QTest::newRow("shard outside the folder")
        << R"({"weight_map":{"a":"../model-00001-of-00002.safetensors"}})" << invalid;
    QTest::newRow("absolute shard path")
        << R"({"weight_map":{"a":"/etc/passwd.safetensors"}})" << invalid;
    QTest::newRow("hidden file") << R"({"weight_map":{"a":".model.safetensors"}})" << invalid;
    // The name itself is acceptable, so the index passes and the error must point to the absent
    // shard.
    QTest::newRow("shard missing") << R"({"weight_map":{"a":"model-00009-of-00009.safetensors"}})"
                                   << "model-00009-of-00009.safetensors";
    QTest::newRow("tensor in two files") << ""
                                         << "张量 a 出现在多个文件中";
}

void SafeTensorsTest::storeErrors() {
    QFETCH(QString, index);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    SafeTensorsWriter shard;
    shard.add("a", "F32", {1}, SafeTensorsWriter::f32({1}));
    QVERIFY(shard.write(dir.filePath("model-00001-of-00002.safetensors")));
    // Writing the same shard under a second name puts tensor "a" in both files. With no index to
    // choose between them, the store has to report the duplicate rather than pick one.
    if (index.isEmpty())
        QVERIFY(shard.write(dir.filePath("model-00002-of-00002.safetensors")));
    else
        QVERIFY(writeFile(dir.filePath("model.safetensors.index.json"), index.toUtf8()));
    QString error;
    QVERIFY(!SourceWeights::open(dir.path(), &error));
    QVERIFY2(error.contains(expected), qPrintable(error));
}

// Runs on QCoreApplication, so no display is needed. The moc include below is required because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(SafeTensorsTest)
#include "tst_safetensors.moc"
