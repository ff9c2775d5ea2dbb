/*
 * Tests the token streams that write and read tokens, sized values and raw bytes to and from
 * memory blocks and files. ZBuffOutput grows a block through the char pointer and byte count it is
 * given by reference, and the caller frees that block with std::free. ZBuffInput reads a block it
 * is handed, and ZFileInput reads what ZFileOutput wrote. The stream type decides the layout: in
 * files, type 0 starts with a "\0B" marker and type 2 has none, and reading a value from a type 2
 * stream still consumes the leading size byte.
 */
#include "engine/core/io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace __kestrel4__ {
namespace {

// Copies n bytes into unsigned values so that expectations can list them as small numbers.
std::vector<unsigned char> Bytes(const char* data, int n) { return std::vector<unsigned char>(data, data + n); }

TEST(TokenStreamTest, WritesTokensAndValues) {
  char* buf = nullptr;
  int used = 0;
  {
    // The inner block ends the output's lifetime before buf and used are checked.
    ZBuffOutput out(buf, used, 0);
    out.WriteToken("<Nnet>");
    int seven = 7;
    out.WriteBasicType(&seven);
    float f[2] = {1.0f, -2.0f};
    out.WriteArray(f, 2);
  }
  // A token plus its blank is 7 bytes, the int is a size byte plus four bytes, and the two floats
  // add 8 bytes with no header.
  ASSERT_EQ(used, 7 + 5 + 8);
  EXPECT_EQ(std::string(buf, 7), "<Nnet> ");
  EXPECT_EQ(Bytes(buf + 7, 5), (std::vector<unsigned char>{4, 7, 0, 0, 0}));
  std::free(buf);
}

TEST(TokenStreamTest, OnlyTheBlankEndsAToken) {
  const char data[] = "ab\ncd ef ";
  ZBuffInput in(data, 9, 2);
  // The newline stays inside the token.
  EXPECT_EQ(in.ReadToken(), "ab\ncd");
  EXPECT_EQ(in.ReadToken(), "ef");
  EXPECT_TRUE(in.IsEof());
}

TEST(TokenStreamTest, LongTokensAreCutAt100) {
  std::string data(150, 'x');
  for (int i = 0; i < 150; ++i) data[i] = static_cast<char>('A' + i % 26);
  data += " ";
  ZBuffInput in(data.data(), static_cast<int>(data.size()), 2);
  std::string first = in.ReadToken();
  EXPECT_EQ(first, data.substr(0, 100));
  std::string second = in.ReadToken();
  // Index 100 is taken as the token's end, so the second token begins at index 101.
  EXPECT_EQ(second, data.substr(101, 49));  // the 101st character is lost
}

TEST(TokenStreamTest, ExpectTokenIgnoresCaseAndConsumes) {
  const char data[] = "<nnet> <Other> x ";
  ZBuffInput in(data, 17, 0);
  EXPECT_TRUE(in.ExpectToken("<Nnet>"));
  // The failed match still consumes "<Other>", so the next read yields "x".
  EXPECT_FALSE(in.ExpectToken("<Nnet>"));
  EXPECT_EQ(in.ReadToken(), "x");
}

TEST(TokenStreamTest, SizeByteIsNotChecked) {
  const char data[] = {0x07, 0x2A, 0x00, 0x00, 0x00};
  ZBuffInput in(data, 5, 2);
  int v = 0;
  in.ReadBasicType(&v);
  // The size byte 0x07 is skipped unread, and 0x2A 00 00 00 is taken in little-endian order as 42.
  EXPECT_EQ(v, 42);
}

TEST(TokenStreamTest, MemoryInputNeverReadsPastTheEnd) {
  const char data[] = {1, 2, 3};
  ZBuffInput in(data, 3, 2);
  char dst[6] = {9, 9, 9, 9, 9, 9};
  // Only the three available bytes are copied, and the last three cells keep their 9s.
  in.ReadRawData(dst, 6);
  EXPECT_EQ(Bytes(dst, 6), (std::vector<unsigned char>{1, 2, 3, 9, 9, 9}));
  EXPECT_TRUE(in.IsEof());
  in.ReadRawData(dst, 2);  // nothing left: destination untouched
  EXPECT_EQ(dst[0], 1);
}

TEST(TokenStreamTest, MemoryOutputGrowsAndKeepsItsBytes) {
  char* buf = nullptr;
  int used = 0;
  ZBuffOutput out(buf, used, 2);
  std::vector<char> a(1000, 'a'), b(100, 'b');
  out.WriteRawData(a.data(), 1000);
  EXPECT_EQ(out.capacity, 1024);
  out.WriteRawData(b.data(), 100);
  EXPECT_EQ(out.capacity, 2124);
  ASSERT_EQ(used, 1100);
  EXPECT_EQ(buf[999], 'a');
  EXPECT_EQ(buf[1000], 'b');
  EXPECT_EQ(buf[1099], 'b');

  // A write whose size does not fit the int-sized block is dropped whole:
  // the grown size must not wrap into a block smaller than the write.
  char small[4] = {1, 2, 3, 4};
  out.WriteRawData(small, 0xFFFFFF00u);
  EXPECT_EQ(used, 1100);
  EXPECT_EQ(out.capacity, 2124);
  out.WriteRawData(small, 4);
  ASSERT_EQ(used, 1104);
  EXPECT_EQ(buf[1103], 4);
  std::free(buf);
}

TEST(TokenStreamTest, FileStreamsMarkersAndEof) {
  std::string dir = ::testing::TempDir();
  std::string p0 = dir + "/tok0_" + std::to_string(getpid());
  std::string p2 = dir + "/tok2_" + std::to_string(getpid());
  {
    // Both outputs are destroyed at the block's end, before the files are read back.
    ZFileOutput o0(p0.c_str(), 0);
    ASSERT_TRUE(o0.isValid());
    o0.WriteToken("ab");
    ZFileOutput o2(p2.c_str(), 2);
    o2.WriteToken("ab");
  }
  std::ifstream f0(p0, std::ios::binary), f2(p2, std::ios::binary);
  std::string s0((std::istreambuf_iterator<char>(f0)), {}), s2((std::istreambuf_iterator<char>(f2)), {});
  EXPECT_EQ(s0, std::string("\0B", 2) + "ab ");
  EXPECT_EQ(s2, "ab ");

  // A token running into the end of a file repeats its last character up
  // to 100 characters; an empty rest gives 100 zero characters.
  ZFileInput in(p2.c_str(), 2);
  ASSERT_TRUE(in.isValid());
  EXPECT_EQ(in.ReadToken(), "ab");
  EXPECT_EQ(in.ReadToken(), std::string(100, '\0'));
  EXPECT_TRUE(in.IsEof());
  ZFileInput missing("/nonexistent/model", 0);
  EXPECT_FALSE(missing.isValid());
  std::remove(p0.c_str());
  std::remove(p2.c_str());
}

TEST(TokenStreamTest, BytesLeftCountFromThePositionAndKeepIt) {
  const std::string path = std::string(::testing::TempDir()) + "/left_" + std::to_string(getpid());
  {
    std::ofstream f(path, std::ios::binary);
    f << "0123456789";
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fseek(f, 3, SEEK_SET), 0);
  // The count runs from position 3 to the end of the ten bytes, giving 7, and the position is left
  // at 3.
  EXPECT_EQ(z_file_bytes_left(f), 7);
  EXPECT_EQ(std::ftell(f), 3);
  std::fclose(f);
  ZFileInput in(path.c_str(), 2);
  ASSERT_TRUE(in.isValid());
  // A new stream starts at offset 0, so all ten bytes remain.
  EXPECT_EQ(in.Remaining(), 10);
  std::remove(path.c_str());

  // A pipe cannot tell how much will come.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE* p = fdopen(fds[0], "rb");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(z_file_bytes_left(p), -1);
  std::fclose(p);
  // fclose already closed the read end, so only the write end is left to close.
  close(fds[1]);
}

}  // namespace
}  // namespace __kestrel4__
