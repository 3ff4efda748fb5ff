// Entry data decoding end to end: archives written by real tools (python3's
// zipfile, Info-ZIP zip, 7-Zip, the xz/zstd/bzip2 tools), libarchive's sample
// archives, and hand-made archives for each refusal and error text.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "entry_fixtures.h"
#include "zip/decode/decoders.h"
#include "zip/decode/entry_reader.h"

namespace zv::zip::testing {
namespace {

// ---------------------------------------------------------------------------
// Archives made by real tools at test time, one per method and writer.

struct ToolCase {
  // Key of the archive in the fixture's map. It also carries meaning: a label containing "two_"
  // makes repeats_of return 2, so a new case whose command concatenates two streams needs that
  // substring.
  const char* label;
  const char* command;  // writes out.zip from in.bin
  // Serves twice: it is the method the loaded entry must report, and the method a bare stream is
  // wrapped with when the command wrote no archive itself.
  uint16_t method;
};

const ToolCase kToolCases[] = {
    {"python_stored",
     "python3 -c \"import zipfile; zipfile.ZipFile('out.zip','w',zipfile.ZIP_STORED).write('in.bin')\"", 0},
    {"python_deflate",
     "python3 -c \"import zipfile; zipfile.ZipFile('out.zip','w',zipfile.ZIP_DEFLATED).write('in.bin')\"", 8},
    {"python_bzip2", "python3 -c \"import zipfile; zipfile.ZipFile('out.zip','w',zipfile.ZIP_BZIP2).write('in.bin')\"",
     12},
    {"python_lzma", "python3 -c \"import zipfile; zipfile.ZipFile('out.zip','w',zipfile.ZIP_LZMA).write('in.bin')\"",
     14},
    {"infozip_stored", "zip -q -0 out.zip in.bin", 0},
    {"infozip_deflate", "zip -q -9 out.zip in.bin", 8},
    {"infozip_bzip2", "zip -q -Z bzip2 out.zip in.bin", 12},
    {"7zip_deflate", "7zz a -tzip -mm=Deflate -mx=9 out.zip in.bin", 8},
    {"7zip_bzip2", "7zz a -tzip -mm=BZip2 out.zip in.bin", 12},
    {"7zip_lzma", "7zz a -tzip -mm=LZMA out.zip in.bin", 14},
    {"7zip_xz", "7zz a -tzip -mm=XZ out.zip in.bin", 95},
    // The frames below come from the stand-alone tools and are wrapped into an
    // archive by the test (7-Zip's ZIP writer has no Zstandard).
    {"zstd_frame", "zstd -q -19 in.bin -o data", 93},
    {"zstd_two_frames", "zstd -q -3 in.bin -o a && zstd -q --no-check -1 in.bin -o b && cat a b > data", 93},
    {"xz_stream", "xz -q -k -c in.bin > data", 95},
    {"xz_sha256_check", "xz -q -k -c --check=sha256 in.bin > data", 95},
    {"xz_two_streams_padded",
     "xz -q -c --check=crc32 in.bin > a && printf '\\0\\0\\0\\0' > p && xz -q -c -0 in.bin > b && cat a p b > data",
     95},
    {"bzip2_two_streams", "bzip2 -q -c -1 in.bin > a && bzip2 -q -c -9 in.bin > b && cat a b > data", 12},
};

// Frames concatenated by the command decode to the content this many times.
size_t repeats_of(std::string_view label) { return label.find("two_") != std::string_view::npos ? 2 : 1; }

class EntryToolArchives : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    content_ = new Bytes(sample_content(300000));
    archives_ = new std::map<std::string, std::unique_ptr<LoadedArchive>>();
    for (const ToolCase& tool : kToolCases) {
      ScratchDir dir("zarvik-entry");
      write_file(dir / "in.bin", *content_);
      if (!run_in(dir, tool.command)) continue;  // reported by the test below
      auto loaded = std::make_unique<LoadedArchive>();
      Bytes zip_bytes = read_file(dir / "out.zip");
      if (zip_bytes.empty()) {
        Bytes expected;
        for (size_t i = 0; i < repeats_of(tool.label); ++i) {
          expected.insert(expected.end(), content_->begin(), content_->end());
        }
        zip_bytes = build_one_entry_archive(wrap(tool.method, read_file(dir / "data"), expected));
      }
      if (load_archive(std::move(zip_bytes), loaded.get())) (*archives_)[tool.label] = std::move(loaded);
    }
  }
  static void TearDownTestSuite() {
    delete archives_;
    delete content_;
  }

  // Content the entry with this label must decode to: the shared sample once, or twice for the
  // concatenated streams.
  static Bytes expected_for(std::string_view label) {
    Bytes expected;
    for (size_t i = 0; i < repeats_of(label); ++i) expected.insert(expected.end(), content_->begin(), content_->end());
    return expected;
  }

  // Returns a borrowed pointer into the shared map, or nullptr when the tool failed or its archive
  // did not load. Callers assert on it before use.
  static LoadedArchive* archive(const std::string& label) {
    auto it = archives_->find(label);
    return it == archives_->end() ? nullptr : it->second.get();
  }

  // Both statics are null until SetUpTestSuite has run and are owned by the fixture, which frees
  // them in TearDownTestSuite.
  static Bytes* content_;
  static std::map<std::string, std::unique_ptr<LoadedArchive>>* archives_;
};

Bytes* EntryToolArchives::content_ = nullptr;
std::map<std::string, std::unique_ptr<LoadedArchive>>* EntryToolArchives::archives_ = nullptr;

TEST_F(EntryToolArchives, EveryMethodRoundTripsInSeveralReadSizes) {
  for (const ToolCase& tool : kToolCases) {
    SCOPED_TRACE(tool.label);
    LoadedArchive* loaded = archive(tool.label);
    // A missing tool is a failure, not a skip. The assertion also leaves the test, so cases later
    // in the table are not checked in that run.
    ASSERT_NE(loaded, nullptr) << "the tool did not produce an archive";
    ASSERT_EQ(loaded->archive.entries.size(), 1u);
    // Without this check a writer that fell back to another method, such as storing, would still
    // round-trip, and the decoder named by the label would go untested.
    EXPECT_EQ(loaded->archive.entries[0].method_raw, tool.method) << "the tool chose another method";
    const Bytes expected = expected_for(tool.label);
    // 1: output handed out a byte at a time; 8192: the extraction loop;
    // 1 MiB: reading a whole entry into memory in one call.
    for (size_t chunk : {size_t{1}, size_t{8192}, size_t{1} << 20}) {
      SCOPED_TRACE(chunk);
      ReadOutcome outcome = open_and_read(loaded->archive, 0, chunk);
      // The streamed text is evaluated only when the assertion fails, which is exactly when the
      // optional holds a value to dereference.
      ASSERT_FALSE(outcome.error) << *outcome.error;
      ASSERT_EQ(outcome.data.size(), expected.size());
      EXPECT_TRUE(outcome.data == expected);
    }
  }
}

// Cutting an entry's data short, anywhere, never yields a success with other
// bytes than the original: it ends in the decoder's error or "Invalid checksum".
TEST_F(EntryToolArchives, TruncatedDataEndsInAnError) {
  for (const ToolCase& tool : kToolCases) {
    SCOPED_TRACE(tool.label);
    LoadedArchive* loaded = archive(tool.label);
    ASSERT_NE(loaded, nullptr);
    const Bytes expected = expected_for(tool.label);
    // A reference into the shared archive: the shortened size set below is seen by anything that
    // opens this entry until it is restored.
    EntryRecord& record = loaded->archive.entries[0];
    const uint64_t full = record.compressed_size;
    // The small cuts fall into stream headers. In an LZMA entry, for example, 4 bytes end after
    // the version and properties size, and 9 bytes end after the five property bytes. The cuts
    // near `full` remove only the tail, where a format keeps its end marker or check values.
    for (uint64_t cut :
         {uint64_t{0}, uint64_t{1}, uint64_t{4}, uint64_t{9}, uint64_t{13}, full / 3, full / 2, full - 5, full - 1}) {
      SCOPED_TRACE(cut);
      // Only the declared size shrinks; the cut-off bytes are still in the buffer right behind it.
      // The test therefore also fails if a decoder reads past the declared size and finds the
      // rest.
      record.compressed_size = cut;
      ReadOutcome outcome = open_and_read(loaded->archive, 0);
      EXPECT_TRUE(outcome.error.has_value());
      // Allows output up to the full length, since a cut in the trailer can come after the last
      // content byte was already handed out. The error, not the length, marks the entry as bad.
      EXPECT_LT(outcome.data.size(), expected.size() + 1);
    }
    // Only EXPECT checks stand between the change and this line, so a failed check cannot leave
    // the loop with the shared record still shortened.
    record.compressed_size = full;
  }
}

// A flipped bit anywhere in the data ends in an error, or (where the bit was
// not significant, such as padding) in exactly the original bytes.
TEST_F(EntryToolArchives, FlippedBitsNeverPassAsOtherData) {
  for (const ToolCase& tool : kToolCases) {
    SCOPED_TRACE(tool.label);
    LoadedArchive* loaded = archive(tool.label);
    ASSERT_NE(loaded, nullptr);
    const Bytes expected = expected_for(tool.label);
    EntryRecord& record = loaded->archive.entries[0];
    // Opening the entry once fills in record.data_start, which is dereferenced on the next line to
    // find the entry's data in the buffer.
    ASSERT_TRUE(openEntry(loaded->archive, 0).ok());
    const size_t start = static_cast<size_t>(*record.data_start);
    const size_t size = static_cast<size_t>(record.compressed_size);
    // The size is the divisor of the modulo below, so it must not be zero.
    ASSERT_GT(size, 0u);
    for (size_t step = 0; step < 24; ++step) {
      // Spreads the 24 positions over the data in a repeatable way: step 0 hits the first byte,
      // steps 1 and 2 hit 7920 and 15842, each reduced modulo the size. Small streams simply wrap
      // around.
      const size_t offset = start + (step * 7919 + step * step) % size;
      // The bit moves with the step, so 24 steps use each of the eight bit positions three times;
      // step 10 flips bit 2, mask 0x04.
      const uint8_t mask = static_cast<uint8_t>(1u << (step % 8));
      SCOPED_TRACE(offset - start);
      loaded->bytes[offset] ^= mask;
      ReadOutcome outcome = open_and_read(loaded->archive, 0);
      // The same XOR undoes the flip. It comes before the checks so that the shared buffer is
      // whole again whatever they find.
      loaded->bytes[offset] ^= mask;
      if (!outcome.error) {
        EXPECT_TRUE(outcome.data == expected) << "corrupt data passed as valid";
      }
    }
  }
}

// An understated compressed size must not let a Deflate entry reach past it:
// the reader limits the source to the declared size.
TEST_F(EntryToolArchives, DeflateWithUnderstatedCompressedSizeFails) {
  LoadedArchive* loaded = archive("python_deflate");
  ASSERT_NE(loaded, nullptr);
  EntryRecord& record = loaded->archive.entries[0];
  const uint64_t full = record.compressed_size;
  // The 100 bytes removed from the declared size are still present behind it, so a decoder that
  // read on would finish the stream and succeed. Only the limit on the source makes this fail.
  record.compressed_size = full - 100;
  ReadOutcome outcome = open_and_read(loaded->archive, 0);
  // Restored before the ASSERT below, which would otherwise leave the test with the shared record
  // changed.
  record.compressed_size = full;
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(*outcome.error, "corrupt deflate stream");
}

// ---------------------------------------------------------------------------
// libarchive's samples: each decodes to the CRC its README documents.

struct CorpusCase {
  const char* file;
  const char* entry;
  // CRC-32 of the bytes that decoding must produce. It is compared with the output, not with the
  // archive's own field, and for "file2" of test_read_format_zip.zip the two differ.
  uint32_t crc;
  // Number of bytes decoded, which for the "size_exceeds_declared" samples is not the size their
  // headers state.
  uint64_t size;
  const char* error;  // expected error text, or nullptr
};

const CorpusCase kCorpusCases[] = {
    {"test_read_format_zip_lzma.zipx", "vimrc", 0xba8e3baa, 912, nullptr},  // no end marker
    {"test_read_format_zip_lzma_multi.zipx", "smartd.conf", 0x8dd7379e, 6699, nullptr},
    {"test_read_format_zip_lzma_multi.zipx", "ts.conf", 0x7ae59b31, 852, nullptr},
    {"test_read_format_zip_lzma_multi.zipx", "vimrc", 0xba8e3baa, 912, nullptr},
    {"test_read_format_zip_lzma_stream_end.zipx", "vimrc", 0xba8e3baa, 912, nullptr},  // end marker
    {"test_read_format_zip_bzip2.zipx", "vimrc", 0xba8e3baa, 912, nullptr},
    {"test_read_format_zip_bzip2_multi.zipx", "smartd.conf", 0x8dd7379e, 6699, nullptr},
    {"test_read_format_zip_bzip2_multi.zipx", "ts.conf", 0x7ae59b31, 852, nullptr},
    {"test_read_format_zip_bzip2_multi.zipx", "vimrc", 0xba8e3baa, 912, nullptr},
    {"test_read_format_zip_zstd.zipx", "vimrc", 0xba8e3baa, 912, nullptr},
    {"test_read_format_zip_zstd_multi.zipx", "smartd.conf", 0x8dd7379e, 6699, nullptr},
    {"test_read_format_zip_zstd_multi.zipx", "ts.conf", 0x7ae59b31, 852, nullptr},
    {"test_read_format_zip_zstd_multi.zipx", "vimrc", 0xba8e3baa, 912, nullptr},
    {"test_read_format_zip_xz_multi.zipx", "bash.bashrc", 0xf751b8c9, 2245, nullptr},
    {"test_read_format_zip_xz_multi.zipx", "pacman.conf", 0xb20b7f88, 2566, nullptr},
    {"test_read_format_zip_xz_multi.zipx", "profile", 0x2329f054, 6601, nullptr},
    {"test_read_format_zip_7z_deflate.zip", "libxkbcommon-x11.so.0.0.0", 0xb033ee81, 50280, nullptr},
    {"test_read_format_zip_high_compression.zip", "char.bin", 0x5f1c1d17, 262304, nullptr},
    {"test_read_format_zip_comment_stored_2.zip", "file0", 0x2b284d36, 81514, nullptr},
    {"test_read_format_zip_encryption_partially.zip", "bar.txt", 0xa1992ae8, 20, nullptr},
    // Decoding runs to the stream's end, not to the declared size, and the
    // central CRC covers everything: these read completely and pass.
    {"test_read_format_zip_size_exceeds_declared_deflate.zip", "first", 0x7f8cd9c2, 262150, nullptr},
    {"test_read_format_zip_size_exceeds_declared_stored.zip", "first", 0x131e99cd, 20, nullptr},
    {"test_read_format_zip_uncompressed_size_off_by_4gib.zip", "hello.txt", 0x3610a686, 5, nullptr},
    {"test_read_format_zip.zip", "file1", 0x3d66373a, 18, nullptr},
    // The central CRC of file2 is wrong (78787878 for data with 3d66373a).
    {"test_read_format_zip.zip", "file2", 0x3d66373a, 18, "Invalid checksum"},
};

TEST(EntryCorpus, DecodeToTheirDocumentedChecksums) {
  for (const CorpusCase& sample : kCorpusCases) {
    SCOPED_TRACE(std::string(sample.file) + " " + sample.entry);
    LoadedArchive loaded;
    ASSERT_TRUE(load_archive(read_file(corpus_path(sample.file)), &loaded));
    const size_t index = loaded.index_of(sample.entry);
    ASSERT_LT(index, loaded.archive.entries.size());
    ReadOutcome outcome = open_and_read(loaded.archive, index);
    if (sample.error) {
      ASSERT_TRUE(outcome.error.has_value());
      EXPECT_EQ(*outcome.error, sample.error);
    } else {
      ASSERT_FALSE(outcome.error) << *outcome.error;
    }
    EXPECT_EQ(outcome.data.size(), sample.size);
    EXPECT_EQ(crc32_of(outcome.data), sample.crc);
  }
}

TEST(EntryCorpus, SevenZipLzmaEntriesWithoutEndMarkerStopAtTheirSize) {
  LoadedArchive loaded;
  ASSERT_TRUE(load_archive(read_file(corpus_path("test_read_format_zip_7z_lzma.zip")), &loaded));
  // Counted so that the test cannot pass by finding no LZMA entry and skipping the whole loop
  // body.
  size_t lzma_entries = 0;
  for (size_t i = 0; i < loaded.archive.entries.size(); ++i) {
    const EntryRecord& record = loaded.archive.entries[i];
    if (record.method != MethodKind::Lzma) continue;
    ++lzma_entries;
    SCOPED_TRACE(record.name);
    // Confirms the precondition of this test: with no end marker announced, the declared size is
    // what tells the decoder where to stop.
    EXPECT_FALSE(record.has_eos_marker);
    ReadOutcome outcome = open_and_read(loaded.archive, i);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    EXPECT_EQ(outcome.data.size(), record.uncompressed_size);
  }
  EXPECT_EQ(lzma_entries, 2u);
}

TEST(EntryCorpus, RefusalsOfSampleEntries) {
  struct Refusal {
    const char* file;
    const char* entry;
    const char* display;
  } const refusals[] = {
      {"test_read_format_zip_winzip_aes256.zip", "README",
       "unsupported Zip archive: Password required to decrypt file"},
      {"test_read_format_zip_traditional_encryption_data.zip", "foo.txt",
       "unsupported Zip archive: Password required to decrypt file"},
      {"test_read_format_zip_encryption_partially.zip", "foo.txt",
       "unsupported Zip archive: Password required to decrypt file"},
      {"test_read_format_zip_symlink_unsupported_compression.zip", "bad_symlink",
       "compression method not supported: 200"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.file);
    LoadedArchive loaded;
    ASSERT_TRUE(load_archive(read_file(corpus_path(refusal.file)), &loaded));
    const size_t index = loaded.index_of(refusal.entry);
    ASSERT_LT(index, loaded.archive.entries.size());
    // These refusals come from opening the entry, before any data is read, so no read call is
    // needed to see them.
    auto reader = openEntry(loaded.archive, index);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error().display(), refusal.display);
  }
  // The refused link does not spoil the entry after it.
  LoadedArchive loaded;
  ASSERT_TRUE(
      load_archive(read_file(corpus_path("test_read_format_zip_symlink_unsupported_compression.zip")), &loaded));
  // Opened by its own index in the same archive, which shows that an unsupported method is a
  // property of one entry and not a reason to reject the archive.
  ReadOutcome second = open_and_read(loaded.archive, loaded.index_of("second"));
  ASSERT_FALSE(second.error);
  EXPECT_EQ(std::string(second.data.begin(), second.data.end()), "hello world");
}

// ---------------------------------------------------------------------------
// Hand-made archives: the refusals of openEntry and the reader's own texts.

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes aes_extra_field(uint16_t real_method) {
  Bytes extra;
  put_u16(extra, 0x9901), put_u16(extra, 7), put_u16(extra, 2);
  extra.push_back('A'), extra.push_back('E'), extra.push_back(3);
  put_u16(extra, real_method);
  return extra;
}

ArchiveResult<EntryReader> open_only(LoadedArchive& loaded) { return openEntry(loaded.archive, 0); }

// Fills the caller's object and returns the same reference so that calls can be nested; the caller
// keeps ownership. It uses EXPECT because the ASSERT macros only work in functions that return
// void.
LoadedArchive& load_spec(LoadedArchive& loaded, const EntrySpec& spec) {
  EXPECT_TRUE(load_archive(build_one_entry_archive(spec), &loaded));
  return loaded;
}

TEST(EntryReaderErrors, StoredEntryChecksums) {
  const Bytes content = text_bytes("stored entry content\n");
  struct Case {
    const char* name;
    Bytes data;
    uint32_t crc;
    std::optional<std::string> error;
  } const cases[] = {
      {"right CRC", content, crc32_of(content), std::nullopt},
      {"wrong CRC", content, crc32_of(content) ^ 1, "Invalid checksum"},
      {"empty, CRC 0", {}, 0, std::nullopt},
      {"empty, CRC not 0", {}, 0x12345678, "Invalid checksum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntrySpec spec;
    spec.data = c.data;
    spec.crc = c.crc;
    spec.uncompressed_size = c.data.size();
    LoadedArchive loaded;
    ReadOutcome outcome = open_and_read(load_spec(loaded, spec).archive, 0);
    EXPECT_EQ(outcome.error, c.error);
    // The bytes are handed out in full before the check fails.
    EXPECT_TRUE(outcome.data == c.data);
  }
}

TEST(EntryReaderErrors, RefusalsOfOpenEntry) {
  const Bytes content = text_bytes("x");
  struct Case {
    const char* name;
    uint16_t method;
    uint16_t flags;
    // Goes into the central header only, so a refusal based on it shows that the central record is
    // what gets examined.
    Bytes central_extra;
    std::string display;
  } const cases[] = {
      {"encrypted flag", 0, 1, {}, "unsupported Zip archive: Password required to decrypt file"},
      // Encryption is refused before the method is looked at.
      {"encrypted with unknown method", 1, 1, {}, "unsupported Zip archive: Password required to decrypt file"},
      {"AES field without encryption", 0, 0, aes_extra_field(0), "provided password is incorrect"},
      // The unsupported method comes before the AES field.
      {"AES field, real method shrunk", 0, 0, aes_extra_field(1), "compression method not supported: 1"},
      {"shrunk", 1, 0, {}, "compression method not supported: 1"},
      {"imploded", 6, 0, {}, "compression method not supported: 6"},
      {"AES method without a field", 99, 0, {}, "compression method not supported: 99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The one-byte content is no valid stream for the compressed methods, which does not matter
    // because the open fails before decoding starts.
    EntrySpec spec = wrap(c.method, content, content, c.flags);
    spec.central_extra = c.central_extra;
    LoadedArchive loaded;
    auto reader = open_only(load_spec(loaded, spec));
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error().display(), c.display);
  }
}

TEST(EntryReaderErrors, IndexBeyondTheTable) {
  LoadedArchive loaded;
  load_spec(loaded, wrap(0, {}, {}));
  // The archive has one entry, so 1 is the smallest index out of range and catches an off-by-one
  // in the bound check.
  auto reader = openEntry(loaded.archive, 1);
  ASSERT_FALSE(reader.ok());
  EXPECT_EQ(reader.error().kind(), ArchiveError::Kind::EntryNotFound);
}

TEST(EntryReaderErrors, MethodsWithoutADecoderInThisBuild) {
  for (MethodKind kind : {MethodKind::Deflate64, MethodKind::Ppmd}) {
    // Depends on the build: with both decoders switched on, the loop checks nothing and the test
    // passes.
    if (decoder_available(kind)) continue;  // switched on: tested with its decoder
    const uint16_t raw = kind == MethodKind::Deflate64 ? 9 : 98;
    LoadedArchive loaded;
    load_spec(loaded, wrap(raw, text_bytes("x"), text_bytes("x")));
    auto reader = open_only(loaded);
    ASSERT_FALSE(reader.ok());
    // A method that is known but not built in gives the same text as an unknown one, with its raw
    // ZIP number, 9 or 98.
    EXPECT_EQ(reader.error().display(), "compression method not supported: " + std::to_string(raw));
  }
}

TEST(EntryReaderErrors, LocalHeaderProblems) {
  const Bytes content = text_bytes("local header test");
  {
    SCOPED_TRACE("position points at other bytes");
    LoadedArchive loaded;
    load_spec(loaded, wrap(0, content, content));
    // One byte into the header, so the four bytes found there are not the local header signature.
    loaded.archive.entries[0].local_header_position = 1;
    auto reader = open_only(loaded);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error().display(), "invalid Zip archive: Invalid local file header");
  }
  {
    SCOPED_TRACE("bad local header comes before the unsupported method");
    LoadedArchive loaded;
    // Method 1 alone would be refused as unsupported. With the signature damaged as well, the
    // error text reveals which of the two checks runs first.
    load_spec(loaded, wrap(1, content, content));
    loaded.bytes[0] = 'X';
    auto reader = open_only(loaded);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error().display(), "invalid Zip archive: Invalid local file header");
  }
  // A local header has 30 fixed bytes. 29 is the largest remainder that is too short, and 0 puts
  // the position exactly at the end of the buffer.
  for (uint64_t from_end : {uint64_t{29}, uint64_t{1}, uint64_t{0}}) {
    SCOPED_TRACE("within 29 bytes of the end: " + std::to_string(from_end));
    LoadedArchive loaded;
    load_spec(loaded, wrap(0, content, content));
    loaded.archive.entries[0].local_header_position = loaded.archive.size - from_end;
    auto reader = open_only(loaded);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error().display(), "invalid Zip archive: Unexpected end of " + std::string(kLocalHeaderId));
  }
  {
    SCOPED_TRACE("position beyond the buffer");
    LoadedArchive loaded;
    load_spec(loaded, wrap(0, content, content));
    // Chosen to overflow: adding the 30 header bytes to this position wraps around to 26, so a
    // bound check written as a plain sum would accept it.
    loaded.archive.entries[0].local_header_position = UINT64_MAX - 3;
    auto reader = open_only(loaded);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error().kind(), ArchiveError::Kind::Malformed);
  }
  {
    SCOPED_TRACE("exactly 30 bytes left is a header");
    Bytes bytes = build_one_entry_archive(wrap(0, {}, {}));
    LoadedArchive loaded;
    ASSERT_TRUE(load_archive(bytes, &loaded));
    // The counterpart to the 29-byte case above: with precisely 30 bytes the fixed part is
    // complete, and an empty entry needs no more than that to read without an error.
    loaded.bytes.resize(30);  // local header of an empty entry with its name cut
    // The archive keeps its own pointer and size, which do not follow the vector, so both have to
    // be set again after the resize.
    loaded.archive.bytes = loaded.bytes.data();
    loaded.archive.size = 30;
    loaded.archive.entries[0].name.clear();
    ReadOutcome outcome = open_and_read(loaded.archive, 0);
    EXPECT_FALSE(outcome.error) << *outcome.error;
  }
}

TEST(EntryReaderErrors, LocalExtraFieldMovesTheDataStart) {
  const Bytes content = text_bytes("the data follows the local extra field");
  EntrySpec spec = wrap(0, content, content);
  // The two headers differ on purpose: a data start computed from the central header's extra
  // length would land 37 bytes early and return the 0xEE filler.
  spec.local_extra = Bytes(37, 0xEE);  // the central header has none
  LoadedArchive loaded;
  load_spec(loaded, spec);
  ReadOutcome outcome = open_and_read(loaded.archive, 0);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.data == content);
  const EntryRecord& record = loaded.archive.entries[0];
  ASSERT_TRUE(record.data_start.has_value());
  EXPECT_EQ(*record.data_start, 30 + record.name.size() + 37);
}

TEST(EntryReaderErrors, DataStartIsRememberedAndReused) {
  const Bytes content = text_bytes("opened twice");
  LoadedArchive loaded;
  load_spec(loaded, wrap(0, content, content));
  // This first open stores data_start in the record. The signature is then destroyed, so a second
  // open that parsed the local header again would fail with "Invalid local file header".
  ASSERT_TRUE(open_only(loaded).ok());
  // Once the data start is known, the local header is not read again.
  loaded.bytes[0] = 'X';
  ReadOutcome outcome = open_and_read(loaded.archive, 0);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.data == content);
}

TEST(EntryReaderErrors, StoredSourceEndsAtTheBufferEnd) {
  const Bytes content = text_bytes("cut off by the end of the buffer");
  LoadedArchive loaded;
  load_spec(loaded, wrap(0, content, content));
  // The largest value also makes data start plus size wrap around, so the end has to be clamped
  // against the bytes that remain rather than computed as a sum.
  loaded.archive.entries[0].compressed_size = UINT64_MAX;  // reaches past everything
  ReadOutcome outcome = open_and_read(loaded.archive, 0);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(*outcome.error, "Invalid checksum");
  // The read goes on through the central directory to the last byte of the buffer. Those extra
  // bytes are what makes the checksum fail.
  EXPECT_EQ(outcome.data.size(), loaded.bytes.size() - *loaded.archive.entries[0].data_start);
}

TEST(EntryReaderErrors, LzmaPropertiesSizeMustBeFive) {
  for (uint16_t size : {uint16_t{4}, uint16_t{6}, uint16_t{0}}) {
    Bytes data = {0x10, 0x02};
    put_u16(data, size);
    data.insert(data.end(), {0x5d, 0, 0, 1, 0, 0, 0, 0, 0});
    LoadedArchive loaded;
    load_spec(loaded, wrap(14, data, text_bytes("irrelevant"), 2));
    ReadOutcome outcome = open_and_read(loaded.archive, 0);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(*outcome.error, "unexpected LZMA properties size of " + std::to_string(size));
  }
}

TEST(EntryReaderErrors, ReadsAfterAFailureRepeatIt) {
  const Bytes content = text_bytes("bad");
  LoadedArchive loaded;
  // The low three bits of 0xFF mean a final block of type 3, which Deflate reserves, so decoding
  // fails on the first byte.
  load_spec(loaded, wrap(8, text_bytes("\xff\xff\xff"), content));
  auto reader = open_only(loaded);
  // Opening must succeed, since a damaged stream is noticed only when data is read.
  ASSERT_TRUE(reader.ok());
  uint8_t buffer[64];
  // The second round matters: a reader that returned 0 bytes after its error would look like one
  // that had reached a regular end of data.
  for (int i = 0; i < 2; ++i) {
    auto n = reader->read(buffer, sizeof buffer);
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error().message, "corrupt deflate stream");
  }
}

// ---------------------------------------------------------------------------
// Decoder memory an archive can demand.

TEST_F(EntryToolArchives, LzmaDictionaryBeyondTheLimitIsRefused) {
  LoadedArchive* tool = archive("python_lzma");
  ASSERT_NE(tool, nullptr);
  LoadedArchive loaded;
  // Loads a separate copy of the bytes, because the patch below is not undone and the shared
  // archive must stay intact.
  ASSERT_TRUE(load_archive(tool->bytes, &loaded));
  EntryRecord& record = loaded.archive.entries[0];
  ASSERT_TRUE(record.has_eos_marker);
  ASSERT_TRUE(openEntry(loaded.archive, 0).ok());
  // Skips two version bytes, two bytes of properties size and the first property byte; the
  // dictionary size is the four little-endian bytes after that.
  const size_t dictionary_at = static_cast<size_t>(*record.data_start) + 5;
  for (int i = 0; i < 4; ++i) loaded.bytes[dictionary_at + i] = 0xFF;  // 4 GiB - 1
  ReadOutcome outcome = open_and_read(loaded.archive, 0);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_NE(outcome.error->find("exceeds the decoder memory limit"), std::string::npos) << *outcome.error;

  // Without the marker flag the stream ends at the declared size, so the
  // decoder needs no dictionary beyond it: the same stream decodes (the
  // marker right at the declared size is accepted).
  record.has_eos_marker = false;
  // Reopened on the same patched bytes, so the flag in the record is the only difference from the
  // refused attempt.
  outcome = open_and_read(loaded.archive, 0);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.data == expected_for("python_lzma"));
}

// Sets the LZMA2 dictionary of the first block of a .xz file and fixes the
// block header's CRC-32 (xz-file-format 3.1.6).
void set_xz_dictionary(Bytes& xz, size_t xz_start, uint8_t dictionary_byte) {
  // A .xz stream starts with a 12-byte stream header, and the first block header follows directly.
  const size_t header = xz_start + 12;
  // The first byte stores the size in units of four, less one: a value of 2 means a 12-byte block
  // header, including its CRC.
  const size_t header_size = (xz[header] + 1) * 4;
  const uint8_t block_flags = xz[header + 1];
  // The low two flag bits hold the number of filters minus one. A failed ASSERT here returns from
  // this helper only; the calling test carries on.
  ASSERT_EQ(block_flags & 0x3, 0) << "one filter expected";
  size_t at = header + 2;
  // Optional compressed and uncompressed sizes (multibyte integers).
  for (int bit : {0x40, 0x80}) {
    // In these integers each byte but the last has its high bit set, so the loop passes the
    // continuation bytes and the extra increment passes the final one.
    if (block_flags & bit) {
      while (xz[at] & 0x80) ++at;
      ++at;
    }
  }
  ASSERT_EQ(xz[at], 0x21) << "LZMA2 filter expected";
  ASSERT_EQ(xz[at + 1], 1);
  // One byte encodes the size: an even value n below 40 means 2 << (n / 2 + 11), so 22 gives 2 <<
  // 22 = 8 MiB, and 40 stands for 4 GiB - 1.
  xz[at + 2] = dictionary_byte;
  // Covers the block header except its last four bytes, where the CRC itself is stored. Left
  // stale, it would get the header rejected as corrupt before the dictionary size mattered.
  const uint32_t crc = static_cast<uint32_t>(crc32_z(0, &xz[header], header_size - 4));
  for (int i = 0; i < 4; ++i) xz[header + header_size - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

TEST_F(EntryToolArchives, XzDictionaryBeyondTheLimitIsRefused) {
  LoadedArchive* tool = archive("xz_stream");
  ASSERT_NE(tool, nullptr);
  LoadedArchive loaded;
  ASSERT_TRUE(load_archive(tool->bytes, &loaded));
  ASSERT_TRUE(openEntry(loaded.archive, 0).ok());
  const size_t start = static_cast<size_t>(*loaded.archive.entries[0].data_start);
  set_xz_dictionary(loaded.bytes, start, 40);  // 4 GiB - 1
  ReadOutcome outcome = open_and_read(loaded.archive, 0);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_NE(outcome.error->find("more than the decoder memory limit"), std::string::npos) << *outcome.error;

  // Patching the same header back to a modest size and reading it successfully shows that the
  // refusal came from the dictionary size, not from a header broken by the helper.
  set_xz_dictionary(loaded.bytes, start, 22);  // 8 MiB, as xz -6 writes
  outcome = open_and_read(loaded.archive, 0);
  EXPECT_FALSE(outcome.error) << *outcome.error;
}

}  // namespace
}  // namespace zv::zip::testing

namespace zv::zip::testing {
namespace {

// With the real opener: every entry of every sample it opens is read to its
// end or refused, without a crash; prepended data and ZIP64 local headers
// still lead to the right bytes.
TEST(EntryCorpus, EveryEntryOfEveryOpenedSample) {
  const char* samples[] = {
      "test_read_format_zip.zip",
      "test_read_format_zip_7075_utf8_paths.zip",
      "test_read_format_zip_7z_deflate.zip",
      "test_read_format_zip_7z_lzma.zip",
      "test_read_format_zip_bzip2.zipx",
      "test_read_format_zip_bzip2_multi.zipx",
      "test_read_format_zip_comment_stored_1.zip",
      "test_read_format_zip_comment_stored_2.zip",
      "test_read_format_zip_encryption_data.zip",
      "test_read_format_zip_encryption_partially.zip",
      "test_read_format_zip_high_compression.zip",
      "test_read_format_zip_length_at_end.zip",
      "test_read_format_zip_lzma.zipx",
      "test_read_format_zip_lzma_multi.zipx",
      "test_read_format_zip_lzma_stream_end.zipx",
      "test_read_format_zip_nested.zip",
      "test_read_format_zip_padded1.zip",
      "test_read_format_zip_padded2.zip",
      "test_read_format_zip_padded3.zip",
      "test_read_format_zip_size_exceeds_declared_deflate.zip",
      "test_read_format_zip_size_exceeds_declared_stored.zip",
      "test_read_format_zip_symlink_unsupported_compression.zip",
      "test_read_format_zip_winzip_aes256_large_zstd.zip",
      "test_read_format_zip_xz_multi.zipx",
      "test_read_format_zip_zip64a.zip",
      "test_read_format_zip_zip64b.zip",
      "test_read_format_zip_zstd.zipx",
      "test_read_format_zip_zstd_multi.zipx",
  };
  for (const char* sample : samples) {
    SCOPED_TRACE(sample);
    // Must stay alive as long as `opened`, which is given a pointer to this buffer and reads the
    // entries from it.
    const Bytes bytes = read_file(corpus_path(sample));
    auto opened = openArchive(bytes.data(), bytes.size());
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    for (size_t i = 0; i < opened->entries.size(); ++i) {
      SCOPED_TRACE(opened->entries[i].name);
      ReadOutcome outcome = open_and_read(*opened, i);
      if (outcome.error) {
        // Samples may contain encrypted or unsupported entries, so an error is acceptable here; it
        // only has to come with a text.
        EXPECT_FALSE(outcome.error->empty());
      }
    }
  }
  for (const char* padded : {"test_read_format_zip_padded1.zip", "test_read_format_zip_padded3.zip",
                             "test_read_format_zip_zip64a.zip", "test_read_format_zip_zip64b.zip"}) {
    SCOPED_TRACE(padded);
    const Bytes bytes = read_file(corpus_path(padded));
    auto opened = openArchive(bytes.data(), bytes.size());
    ASSERT_TRUE(opened.ok());
    // Entry 0 holds the same six bytes in these four samples, so a data start that is off by the
    // prepended length or misreads a ZIP64 header shows up as different text.
    ReadOutcome outcome = open_and_read(*opened, 0);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    const std::string text(outcome.data.begin(), outcome.data.end());
    EXPECT_TRUE(text == "file0\n") << text;
  }
}

}  // namespace
}  // namespace zv::zip::testing
