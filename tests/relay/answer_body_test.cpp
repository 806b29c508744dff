/*
 * Checks how the body of a feed's answer is taken in, plain or gzip, and what is said when it is
 * refused. The encoding is read from the header's text, the body is then added piece by piece, and
 * finish() yields the whole text or nothing, with the cause in reason(). Compressed input is made
 * on the spot with zlib, and a helper drives add and finish in that order, turning a refusal into
 * text that can be compared. The size limit is tested at its exact edge, and the last test covers
 * how foreign text is made fit for one line.
 */
#include "relay/answer_body.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "relay/feed_fetcher.h"

namespace quillon::relay {
namespace {

constexpr std::size_t mebibytes8 = std::size_t{8} << 20;

std::string gzipped(const std::string& data, int level = 9) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // zlib wrapper.
  EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound has to follow the init, as its bound depends on the stream's settings. With that
  // much room a single deflate call with Z_FINISH can end the stream.
  std::string out(deflateBound(&stream, data.size()), '\0');
  // zlib declares its input pointer without const by default but does not write through it, so the
  // cast leaves `data` unchanged.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

const std::string week =
    "<?xml version=\"1.0\"?>\n<weeklyevents>\n<event><title>Retail Sales</title></event>\n"
    "</weeklyevents>\n";

// Feeds `sent` in pieces of `pieceSize` bytes; the decoded body, or the reason.
std::string readWhole(BodyEncoding encoding, const std::string& sent, std::size_t pieceSize) {
  AnswerBody body(encoding);
  // `pieceSize` must not be 0, or the loop would not advance. For an empty `sent` add() is not
  // called at all and finish() alone decides: an empty plain body is whole, an empty gzip body is
  // cut short.
  for (std::size_t at = 0; at < sent.size(); at += pieceSize) {
    if (!body.add(std::string_view(sent).substr(at, pieceSize))) return "refused: " + body.reason();
  }
  const auto whole = body.finish();
  return whole ? *whole : "refused: " + body.reason();
}

// Case and surrounding blanks do not matter, but the value must be one bare name: a list or a
// parameter is refused even when it names gzip.
TEST(BodyEncodingOf, ReadsPlainAndGzipOnly) {
  const struct {
    std::string header;
    std::optional<BodyEncoding> encoding;
  } cases[] = {
      {"", BodyEncoding::identity},
      {"identity", BodyEncoding::identity},
      {"  Identity\t", BodyEncoding::identity},
      {"gzip", BodyEncoding::gzip},
      {"GZIP", BodyEncoding::gzip},
      {" x-gzip ", BodyEncoding::gzip},
      {"br", std::nullopt},
      {"deflate", std::nullopt},
      {"gzip, gzip", std::nullopt},
      {"gzip;q=1", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_EQ(bodyEncodingOf(c.header, reason), c.encoding) << c.header;
    // A reason is set exactly when no encoding is returned.
    EXPECT_EQ(reason.empty(), c.encoding.has_value()) << c.header;
  }
  std::string reason;
  bodyEncodingOf(" BR ", reason);
  EXPECT_EQ(reason, "the feed's answer is encoded as 'br': only gzip and plain bodies are read");
  // The quoted name is cut at 40 characters: x, two replaced bytes and 37 of the 100 z's. The
  // reason left by the call before is replaced, not added to.
  bodyEncodingOf("x\x01\xff" + std::string(100, 'z'), reason);
  EXPECT_EQ(reason, "the feed's answer is encoded as 'x??" + std::string(37, 'z') +
                        "...': only gzip and plain bodies are read");
}

TEST(AnswerBody, TakesWholeBodiesInAnyPieces) {
  const std::string gz = gzipped(week);
  // Pieces of one byte split the gzip header and trailer across calls, while 4096 bytes hold the
  // whole stream at once.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    EXPECT_EQ(readWhole(BodyEncoding::identity, week, piece), week) << piece;
    EXPECT_EQ(readWhole(BodyEncoding::gzip, gz, piece), week) << piece;
  }
  EXPECT_EQ(readWhole(BodyEncoding::identity, "", 1), "");
  EXPECT_EQ(readWhole(BodyEncoding::gzip, gzipped(""), 3), "");
}

TEST(AnswerBody, RefusesGzipThatIsNotOneWholeStream) {
  const std::string gz = gzipped(week);
  const struct {
    const char* what;
    std::string sent;
    std::string reason;
  } cases[] = {
      {"cut mid-way", gz.substr(0, gz.size() / 2), "the feed's gzip body ends before its end"},
      {"empty", "", "the feed's gzip body ends before its end"},
      {"data after its end", gz + "trailing", "the feed's gzip body has data after its end"},
      {"a second stream after its end", gz + gz, "the feed's gzip body has data after its end"},
      {"no gzip at all", week, "the feed's gzip body does not decode (incorrect header check)"},
  };
  for (const auto& c : cases) {
    // With single bytes the data after the end comes in a later call than the end itself; with 1
    // MiB both come in the same call. Each must give the same reason.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{1} << 20}) {
      EXPECT_EQ(readWhole(BodyEncoding::gzip, c.sent, piece), "refused: " + c.reason)
          << c.what << ", pieces of " << piece;
    }
  }
  // A damaged stream fails a check of zlib's, wherever it notices.
  std::string damaged = gz;
  // XOR with a value other than zero is sure to change the byte.
  damaged[gz.size() / 2] = static_cast<char>(damaged[gz.size() / 2] ^ 0x55);
  const std::string damagedRead = readWhole(BodyEncoding::gzip, damaged, 5);
  // rfind from position 0 can match only at the start, so this compares the prefix and leaves
  // zlib's own message open.
  EXPECT_EQ(damagedRead.rfind("refused: the feed's gzip body does not decode (", 0), 0u)
      << damagedRead;
}

TEST(AnswerBody, HoldsTheLimitAsSentAndAsDecoded) {
  const std::string atLimit(mebibytes8, 'x');
  // Exactly 8 MiB passes. These are 128 full pieces, so the extra byte below arrives alone in
  // piece 129 and is what tips the total over.
  EXPECT_EQ(readWhole(BodyEncoding::identity, atLimit, 65536).size(), mebibytes8);
  EXPECT_EQ(readWhole(BodyEncoding::identity, atLimit + "x", 65536),
            "refused: the feed's answer is larger than 8 MiB");
  EXPECT_EQ(readWhole(BodyEncoding::gzip, gzipped(atLimit), 65536).size(), mebibytes8);
  // A small gzip body that decodes past the limit: refused as a calendar, not as an answer.
  const std::string bomb = gzipped(atLimit + "x");
  // Keeps the case meaningful: the bytes sent stay far below the limit, so only the decoded size
  // can cause the refusal.
  ASSERT_LT(bomb.size(), std::size_t{1} << 20);
  EXPECT_EQ(readWhole(BodyEncoding::gzip, bomb, 65536),
            "refused: the feed's calendar is larger than 8 MiB");
  // Stored uncompressed, 8 MiB of calendar take more than 8 MiB to send.
  const std::string stored = gzipped(atLimit, 0);
  ASSERT_GT(stored.size(), mebibytes8);
  EXPECT_EQ(readWhole(BodyEncoding::gzip, stored, 65536),
            "refused: the feed's answer is larger than 8 MiB");
}

TEST(AnswerBody, StaysRefusedAndCountsWhatCame) {
  AnswerBody body(BodyEncoding::gzip);
  EXPECT_FALSE(body.add("not gzip"));
  const std::string reason = body.reason();
  // A valid stream does not revive a refused body, and neither this call nor finish() replaces the
  // first reason.
  EXPECT_FALSE(body.add(gzipped(week)));
  EXPECT_EQ(body.reason(), reason);
  EXPECT_FALSE(body.finish().has_value());
  EXPECT_EQ(body.reason(), reason);

  AnswerBody plain(BodyEncoding::identity);
  EXPECT_TRUE(plain.add("abc"));
  EXPECT_TRUE(plain.add("de"));
  EXPECT_EQ(plain.receivedBytes(), 5u);
}

TEST(PrintableLine, ShowsOneShortLineOfAscii) {
  EXPECT_EQ(printableLine("plain text"), "plain text");
  // Replacement goes by bytes, not characters: 0x7f and the two bytes of one UTF-8 letter give
  // three question marks.
  EXPECT_EQ(printableLine("two\r\nlines\tand \x7f\xc3\xa9"), "two??lines?and ???");
  // The limit applies to the text before the dots, so a cut line is up to three characters longer
  // than it.
  EXPECT_EQ(printableLine(std::string(205, 'a')), std::string(200, 'a') + "...");
  EXPECT_EQ(printableLine("abcdef", 3), "abc...");
  EXPECT_EQ(printableLine("abc", 3), "abc");
}

}  // namespace
}  // namespace quillon::relay
