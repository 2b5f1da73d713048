// PeImageInfo on small PE files built in the test: which headers pass, how
// the certificate table is walked, exactly which bytes the image digest
// absorbs, and the codes of every refusal and host failure.

#include <filesystem>
#include <functional>
#include <string>

#include "bridge/host_services.h"
#include "tests/verify/pe_image_test_base.h"
#include "tests/verify/recording_hash.h"
#include "verify/pe_image_info.h"

namespace {

using kz::ByteView;
using kz::HostFileReader;
using kz::PeCode;
using kz::PeImageInfo;
using kz_test::Bytes;
using kz_test::PeShape;
using kz_test::put_cert_entry;
using kz_test::RecordingHash;
using sim::put32;

using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

class PeImageInfoTest : public kz_test::PeImageTestBase {
 protected:
  struct Outcome {
    bool headers;
    PeCode blob;
    PeCode digest;
  };
  // The three operations, each on a fresh PeImageInfo.
  Outcome run_all(const Bytes& file) {
    HostFileReader reader(open_bytes(file));
    PeImageInfo headers, blob_info, digest_info;
    ByteView blob, digest;
    RecordingHash hash;
    return {headers.check_image(&reader), blob_info.read_signature_blob(&reader, blob),
            digest_info.compute_image_digest(&reader, &hash, digest)};
  }
};

std::vector<std::uint8_t> bytes_of(const ByteView& v) {
  return std::vector<std::uint8_t>(v.data(), v.data() + v.length());
}

// A 1024-byte PE32 file with its NT headers at 0x80 and its certificate table at 768.
constexpr std::uint32_t kNt = 0x80;
constexpr std::uint32_t kTableAt = 768;
PeShape with_table(std::uint32_t size) { return PeShape{1024, kNt, false, 16, kTableAt, size}; }
// The fields of such a file.
sim::PeBuilder fields(Bytes& file) { return sim::PeBuilder(file); }

TEST_F(PeImageInfoTest, DigestLeavesOutChecksumEntryAndTableAndPadsToEight) {
  struct Case {
    const char* name;
    PeShape shape;
    bool extra_data;
  } cases[] = {
      {"1000 bytes: no padding", {1000}, false},
      {"1001 bytes: 7 zero bytes after the last", {1001}, false},
      {"PE32+: the entry at +168, +152 hashed", {1001, 0x80, true}, false},
      {"e_lfanew further in", {1000, 0x1F0}, false},
      {"table at the end", with_table(256), false},
      {"data after the table: hashed, and flagged", with_table(200), true},
      // Pieces on both sides of 64 KiB chunk borders, a file the digest must not hold whole.
      {"300 KiB, table across a chunk border",
       {300 * 1024 + 5, 0x80, false, 16, 70000, 70000},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = kz_test::build_pe(c.shape);
    Ranges skipped = {{kz_test::checksum_offset(c.shape), 4},
                      {kz_test::directory_entry_offset(c.shape), 8}};
    if (c.shape.table_offset) skipped.emplace_back(c.shape.table_offset, c.shape.table_size);
    HostFileReader reader(open_bytes(file));
    PeImageInfo info;
    RecordingHash hash;
    ByteView digest;
    sim::clear_call_log();
    ASSERT_EQ(info.compute_image_digest(&reader, &hash, digest), kz::PE_OK);
    EXPECT_TRUE(hash.absorbed == kz_test::digest_input(file, skipped));
    ASSERT_TRUE(hash.finished);
    EXPECT_EQ(bytes_of(digest), std::vector<std::uint8_t>(hash.digest(), hash.digest() + 8));
    EXPECT_EQ(info.extra_data, c.extra_data ? 1 : 0);
    EXPECT_EQ(info.file_size, static_cast<kz::i64>(file.size()));

    // Streamed: no read above the chunk size, no block near the file's size,
    // and beside the two header seeks at most four.
    for (const auto& call : sim::call_log()) {
      if (call.code == kz::HOST_READ_FILE) EXPECT_LE(call.words[2], kz::PE_DIGEST_CHUNK);
      if (call.code == kz::HOST_ALLOC) EXPECT_LE(call.words[0], 2u * kz::PE_DIGEST_CHUNK);
    }
    EXPECT_LE(sim::count_calls(kz::HOST_SEEK_FILE), 2u + 4u);
  }
}

TEST_F(PeImageInfoTest, HeadersOfAnUnsupportedFormRefuseEveryOperation) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;
    PeCode code;
  } cases[] = {
      {"not MZ", [](Bytes& b) { b[1] = 'Y'; }, kz::PE_BAD_FORMAT},
      {"shorter than a DOS header", [](Bytes& b) { b.resize(63); }, kz::PE_BAD_FORMAT},
      {"e_lfanew 0", [](Bytes& b) { put32(b, kz::NT_HEADERS_OFFSET_FIELD, 0); }, kz::PE_BAD_FORMAT},
      {"e_lfanew equal to the size", [](Bytes& b) { put32(b, kz::NT_HEADERS_OFFSET_FIELD, 1024); },
       kz::PE_BAD_FORMAT},
      {"e_lfanew past the end", [](Bytes& b) { put32(b, kz::NT_HEADERS_OFFSET_FIELD, 5000); },
       kz::PE_BAD_FORMAT},
      {"e_lfanew from 2 GiB: a position before the start",
       [](Bytes& b) { put32(b, kz::NT_HEADERS_OFFSET_FIELD, 0x80000000u); }, kz::PE_SEEK_FAILED},
      {"headers one byte short",
       [](Bytes& b) { b.resize(kNt + kz::NT_OPTIONAL_HEADER + sim::PE32_OPTIONAL_SIZE - 1); },
       kz::PE_BAD_FORMAT},
      {"no PE signature", [](Bytes& b) { b[kNt + 2] = 1; }, kz::PE_BAD_FORMAT},
      {"SizeOfOptionalHeader 0", [](Bytes& b) { fields(b).optional_size(0); }, kz::PE_BAD_FORMAT},
      {"optional header magic 0x107", [](Bytes& b) { fields(b).magic(0x107); }, kz::PE_BAD_FORMAT},
      {"PE32 with 4 directories", [](Bytes& b) { fields(b).directory_count(4); },
       kz::PE_BAD_FORMAT},
      {"PE32 with 5 directories", [](Bytes& b) { fields(b).directory_count(5); }, kz::PE_OK},
      {"PE32+ with 4 directories",
       [](Bytes& b) { fields(b).magic(kz::PE32_PLUS_MAGIC).directory_count(4); },
       kz::PE_BAD_FORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table entry is filled in, so a refusal is not for want of a table.
    Bytes file = kz_test::build_pe(with_table(256));
    put_cert_entry(file, kTableAt, 256, 2);
    c.change(file);
    const Outcome got = run_all(file);
    EXPECT_EQ(got.headers, c.code == kz::PE_OK);
    if (c.code == kz::PE_OK) continue;
    EXPECT_EQ(got.blob, c.code);
    EXPECT_EQ(got.digest, c.code);
  }
}

TEST_F(PeImageInfoTest, SignatureEntryIsTheFirstSignedDataEntryOfTheTable) {
  struct Case {
    const char* name;
    std::uint32_t table_size;
    std::function<void(Bytes&)> entries;
    PeCode code;
    std::uint32_t content_at, content_length;
    bool extra_data;
  } cases[] = {
      {"one entry filling the table", 256, [](Bytes& b) { put_cert_entry(b, kTableAt, 256, 2); },
       kz::PE_OK, kTableAt + 8, 248, false},
      {"13 bytes: the smallest table", 13, [](Bytes& b) { put_cert_entry(b, kTableAt, 13, 2); },
       kz::PE_OK, kTableAt + 8, 5, false},
      {"padding after the entry", 256, [](Bytes& b) { put_cert_entry(b, kTableAt, 200, 2); },
       kz::PE_OK, kTableAt + 8, 192, true},
      {"other types first, each skipped rounded up to 8", 256,
       [](Bytes& b) {
         put_cert_entry(b, kTableAt, 13, 1);
         put_cert_entry(b, kTableAt + 16, 9, 3);
         put_cert_entry(b, kTableAt + 32, 224, 2);
       },
       kz::PE_OK, kTableAt + 40, 216, true},
      {"only another type", 256, [](Bytes& b) { put_cert_entry(b, kTableAt, 256, 1); },
       kz::PE_OUT_OF_RANGE},
      {"another type, then 8 bytes: too few to be an entry", 256,
       [](Bytes& b) {
         put_cert_entry(b, kTableAt, 248, 1);
         put_cert_entry(b, kTableAt + 248, 8, 2);
       },
       kz::PE_OUT_OF_RANGE},
      {"entry length 0", 256, [](Bytes& b) { put_cert_entry(b, kTableAt, 0, 2); },
       kz::PE_OUT_OF_RANGE},
      {"entry longer than the table", 256, [](Bytes& b) { put_cert_entry(b, kTableAt, 257, 2); },
       kz::PE_OUT_OF_RANGE},
      {"signed-data entry of a header only", 256,
       [](Bytes& b) { put_cert_entry(b, kTableAt, 8, 2); }, kz::PE_SIGNATURE_TOO_LARGE, 0, 0, true},
      {"no table", 0, [](Bytes&) {}, kz::PE_NO_SIGNATURE},
      {"table of 12 bytes", 12, [](Bytes& b) { put_cert_entry(b, kTableAt, 12, 2); },
       kz::PE_BAD_FORMAT},
      {"table above 1 MiB", 0x100001, [](Bytes& b) { put_cert_entry(b, kTableAt, 256, 2); },
       kz::PE_SIGNATURE_TOO_LARGE},
      {"table one byte past the end", 257, [](Bytes& b) { put_cert_entry(b, kTableAt, 256, 2); },
       kz::PE_OUT_OF_RANGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = kz_test::build_pe(with_table(c.table_size));
    if (c.table_size == 0) fields(file).directory(kz::DIRECTORY_CERTIFICATE, 0, 0);
    c.entries(file);
    HostFileReader reader(open_bytes(file));
    PeImageInfo info;
    ByteView blob;
    ASSERT_EQ(info.read_signature_blob(&reader, blob), c.code);
    EXPECT_EQ(info.extra_data, c.extra_data ? 1 : 0);
    if (c.code != kz::PE_OK) continue;
    EXPECT_EQ(bytes_of(blob),
              Bytes(file.begin() + c.content_at, file.begin() + c.content_at + c.content_length));
  }
}

TEST_F(PeImageInfoTest, TableOffsetWithoutSizeIsNoSignatureButNoDigest) {
  Bytes file = kz_test::build_pe(with_table(0));
  const Outcome got = run_all(file);
  EXPECT_TRUE(got.headers);
  EXPECT_EQ(got.blob, kz::PE_NO_SIGNATURE);
  EXPECT_EQ(got.digest, kz::PE_BAD_CERT_TABLE);
}

TEST_F(PeImageInfoTest, ATableOutOfOrderOutsideTheFileOrOffAlignmentIsRefused) {
  const PeShape base = with_table(256);
  const std::uint32_t entry = kz_test::directory_entry_offset(base);
  struct Case {
    const char* name;
    std::uint32_t offset, size;
    PeCode code;
  } cases[] = {
      {"starting with the directory entry", entry, 16, kz::PE_OUT_OF_RANGE},
      {"starting where the directory entry ends", entry + 8, 16, kz::PE_OK},
      {"before the checksum", 0x40, 16, kz::PE_OUT_OF_RANGE},
      {"ending at the file's end", kTableAt, 256, kz::PE_OK},
      {"ending one byte past it", kTableAt, 257, kz::PE_OUT_OF_RANGE},
      {"starting past the end", 1032, 1, kz::PE_OUT_OF_RANGE},
      // The file-size padding would otherwise stand in for bytes the table
      // was moved back over.
      {"4 bytes before an 8-byte boundary", kTableAt - 4, 256, kz::PE_MISALIGNED_TABLE},
      {"1 byte after one", kTableAt + 1, 200, kz::PE_MISALIGNED_TABLE},
      {"a size that wraps the offset around 4 GiB", kTableAt, 0xFFFFFF00u, kz::PE_OUT_OF_RANGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeShape shape = base;
    shape.table_offset = c.offset;
    shape.table_size = c.size;
    HostFileReader reader(open_bytes(kz_test::build_pe(shape)));
    PeImageInfo info;
    RecordingHash hash;
    ByteView digest;
    EXPECT_EQ(info.compute_image_digest(&reader, &hash, digest), c.code);
    if (c.code == kz::PE_MISALIGNED_TABLE)
      EXPECT_EQ(info.read_signature_blob(&reader, digest), kz::PE_MISALIGNED_TABLE);
  }
}

TEST_F(PeImageInfoTest, ExtraDataStaysSetOnceSet) {
  Bytes file = kz_test::build_pe(with_table(256));
  put_cert_entry(file, kTableAt, 16, 1);
  put_cert_entry(file, kTableAt + 16, 240, 2);
  HostFileReader reader(open_bytes(file));
  PeImageInfo info;
  ByteView blob, digest;
  RecordingHash hash;
  ASSERT_EQ(info.read_signature_blob(&reader, blob), kz::PE_OK);
  EXPECT_EQ(info.extra_data, 1);
  ASSERT_EQ(info.compute_image_digest(&reader, &hash, digest), kz::PE_OK);
  EXPECT_EQ(info.extra_data, 1) << "a digest with nothing after the table does not clear it";
}

TEST_F(PeImageInfoTest, FileSizeOf4GiBOrUnknownIsOutOfRange) {
  // A sparse file: the size is real, the disk holds only the header.
  Bytes file = kz_test::build_pe(PeShape{});
  root_.write("huge.dll", kz_test::as_string(file));
  std::filesystem::resize_file(root_.path() + "/huge.dll", 0x100000000ULL);
  kz::HostWord handle = 0;
  ASSERT_TRUE(
      kz::host_open_file(u"\\huge.dll", kz::ACCESS_VERIFY, kz::DISPOSITION_EXISTING, handle));
  {
    HostFileReader reader(handle);
    PeImageInfo info;
    EXPECT_EQ(info.parse_headers(&reader), kz::PE_OUT_OF_RANGE);
  }

  // The first size query failing leaves the size at -1: the headers pass,
  // but neither the table nor the skip ranges fit in it.
  file = kz_test::build_pe(with_table(256));
  put_cert_entry(file, kTableAt, 256, 2);
  HostFileReader reader(open_bytes(file));
  PeImageInfo info;
  ByteView blob, digest;
  RecordingHash hash;
  sim::fail_call(kz::HOST_FILE_SIZE, 1, kz::RESULT_FAILED);
  EXPECT_TRUE(info.check_image(&reader));
  EXPECT_EQ(info.file_size, -1);
  sim::fail_call(kz::HOST_FILE_SIZE, 1, kz::RESULT_FAILED);
  EXPECT_EQ(info.read_signature_blob(&reader, blob), kz::PE_OUT_OF_RANGE);
  sim::fail_call(kz::HOST_FILE_SIZE, 1, kz::RESULT_FAILED);
  EXPECT_EQ(info.compute_image_digest(&reader, &hash, digest), kz::PE_OUT_OF_RANGE);
  // The second query failing: the headers' offset lies beyond a size of -1.
  sim::fail_call(kz::HOST_FILE_SIZE, 2, kz::RESULT_FAILED);
  EXPECT_FALSE(info.check_image(&reader));
}

TEST_F(PeImageInfoTest, HostFailuresGiveReadAndSeekCodes) {
  // Two entries and data after the table: every read and seek has a turn.
  Bytes file = kz_test::build_pe(with_table(200));
  put_cert_entry(file, kTableAt, 16, 1);
  put_cert_entry(file, kTableAt + 16, 184, 2);
  enum Operation { kBlob, kDigest };
  struct Case {
    const char* name;
    Operation operation;
    kz::u32 service;
    std::size_t nth;
    PeCode code;
  } cases[] = {
      {"first seek, straight to the host", kBlob, kz::HOST_SEEK_FILE, 1, kz::PE_SEEK_FAILED},
      {"DOS header read", kBlob, kz::HOST_READ_FILE, 1, kz::PE_READ_FAILED},
      {"seek to the PE header", kDigest, kz::HOST_SEEK_FILE, 2, kz::PE_SEEK_FAILED},
      {"PE header read", kDigest, kz::HOST_READ_FILE, 2, kz::PE_READ_FAILED},
      {"seek to the table", kBlob, kz::HOST_SEEK_FILE, 3, kz::PE_SEEK_FAILED},
      {"entry header read", kBlob, kz::HOST_READ_FILE, 3, kz::PE_OUT_OF_RANGE},
      {"seek to the next entry", kBlob, kz::HOST_SEEK_FILE, 4, kz::PE_SEEK_FAILED},
      {"signature content read", kBlob, kz::HOST_READ_FILE, 5, kz::PE_READ_FAILED},
      {"seek to the file's start", kDigest, kz::HOST_SEEK_FILE, 3, kz::PE_SEEK_FAILED},
      {"first hashed piece", kDigest, kz::HOST_READ_FILE, 3, kz::PE_READ_FAILED},
      {"seek over the checksum", kDigest, kz::HOST_SEEK_FILE, 4, kz::PE_SEEK_FAILED},
      {"seek over the table", kDigest, kz::HOST_SEEK_FILE, 6, kz::PE_SEEK_FAILED},
      {"piece after the table", kDigest, kz::HOST_READ_FILE, 6, kz::PE_READ_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostFileReader reader(open_bytes(file));
    PeImageInfo info;
    ByteView out;
    RecordingHash hash;
    sim::fail_call(c.service, c.nth, kz::RESULT_FAILED);
    const PeCode got = c.operation == kBlob ? info.read_signature_blob(&reader, out)
                                            : info.compute_image_digest(&reader, &hash, out);
    EXPECT_EQ(got, c.code);
    sim::fail_call(c.service, 0, kz::RESULT_OK);
    // The same operation without the failure succeeds: the failure decided.
    EXPECT_EQ(c.operation == kBlob ? info.read_signature_blob(&reader, out)
                                   : info.compute_image_digest(&reader, &hash, out),
              kz::PE_OK);
  }
}

TEST_F(PeImageInfoTest, WithoutReaderHandleOrHostNothingIsCalled) {
  PeImageInfo info;
  ByteView out;
  RecordingHash hash;
  sim::clear_call_log();
  EXPECT_FALSE(info.check_image(nullptr));
  EXPECT_EQ(info.read_signature_blob(nullptr, out), kz::PE_NO_READER);
  EXPECT_EQ(info.compute_image_digest(nullptr, &hash, out), kz::PE_NO_READER);
  {
    HostFileReader no_file(0);
    EXPECT_EQ(info.parse_headers(&no_file), kz::PE_SEEK_FAILED);
    EXPECT_EQ(info.read_signature_blob(&no_file, out), kz::PE_SEEK_FAILED);
    EXPECT_EQ(info.compute_image_digest(&no_file, &hash, out), kz::PE_SEEK_FAILED);
  }
  EXPECT_TRUE(sim::call_log().empty());

  Bytes file = kz_test::build_pe(with_table(256));
  put_cert_entry(file, kTableAt, 256, 2);
  HostFileReader reader(open_bytes(file));
  sim::clear_call_log();
  EXPECT_EQ(info.compute_image_digest(&reader, nullptr, out), kz::PE_NO_READER);
  kz::set_active_host(nullptr);
  const PeCode blob_without_host = info.read_signature_blob(&reader, out);
  const PeCode digest_without_host = info.compute_image_digest(&reader, &hash, out);
  kz::set_active_host(sim::sim_service);
  EXPECT_EQ(blob_without_host, kz::PE_SEEK_FAILED);
  EXPECT_EQ(digest_without_host, kz::PE_SEEK_FAILED);
  EXPECT_TRUE(sim::call_log().empty());
}

}  // namespace
