// Stage 2's speech as ordinary Ogg Opus files: the packets the stage encoded
// are wrapped unchanged in Ogg pages by libogg, behind the two header packets
// players expect (identification with the encoder's lookahead as pre-skip,
// and comments).
#include <ogg/ogg.h>
#include <opus.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/plover-replay/replay_output.h"

namespace plover_replay {

namespace {

constexpr int kRate = 16000;

// The lookahead of an encoder set up as stage 2 sets up its own (16 kHz,
// mono, voice), in 16-kHz samples.
int Lookahead() {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &err);
  int lookahead = 0;
  if (enc != nullptr) {
    opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(8));
    opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&lookahead));
    opus_encoder_destroy(enc);
  }
  return lookahead;
}

void Put16(unsigned char* p, unsigned v) {
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
}

void Put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}

bool WritePages(ogg_stream_state* os, std::FILE* f, bool flush) {
  ogg_page page;
  while (flush ? ogg_stream_flush(os, &page) : ogg_stream_pageout(os, &page)) {
    if (std::fwrite(page.header, 1, page.header_len, f) != static_cast<size_t>(page.header_len) ||
        std::fwrite(page.body, 1, page.body_len, f) != static_cast<size_t>(page.body_len))
      return false;
  }
  return true;
}

}  // namespace

bool SplitPackets(const std::vector<unsigned char>& stream, std::vector<std::vector<unsigned char>>* packets) {
  size_t at = 0;
  while (at < stream.size()) {
    const size_t len = stream[at];
    if (at + 1 + len > stream.size()) return false;
    packets->emplace_back(stream.begin() + at + 1, stream.begin() + at + 1 + len);
    at += 1 + len;
  }
  return true;
}

bool WriteOggOpus(const std::string& path, const std::vector<std::vector<unsigned char>>& packets, uint32_t serial) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  ogg_stream_state os;
  ogg_stream_init(&os, static_cast<int>(serial));
  const int preskip = Lookahead() * 3;  // granule positions count at 48 kHz

  unsigned char head[19];
  std::memcpy(head, "OpusHead", 8);
  head[8] = 1;  // version
  head[9] = 1;  // channels
  Put16(head + 10, static_cast<unsigned>(preskip));
  Put32(head + 12, kRate);  // the rate the speech was captured at
  Put16(head + 16, 0);      // output gain
  head[18] = 0;             // mono/stereo mapping
  static const char kVendor[] = "plover-replay (libopus packets of the front end)";
  std::vector<unsigned char> tags(8 + 4 + sizeof(kVendor) - 1 + 4);
  std::memcpy(tags.data(), "OpusTags", 8);
  Put32(tags.data() + 8, sizeof(kVendor) - 1);
  std::memcpy(tags.data() + 12, kVendor, sizeof(kVendor) - 1);
  Put32(tags.data() + 12 + sizeof(kVendor) - 1, 0);

  ogg_packet op{};
  op.packet = head;
  op.bytes = sizeof(head);
  op.b_o_s = 1;
  op.packetno = 0;
  ogg_stream_packetin(&os, &op);
  bool ok = WritePages(&os, f, true);
  op = ogg_packet{};
  op.packet = tags.data();
  op.bytes = static_cast<long>(tags.size());
  op.packetno = 1;
  op.e_o_s = packets.empty();
  ogg_stream_packetin(&os, &op);
  ok = ok && WritePages(&os, f, true);

  ogg_int64_t granule = preskip;
  for (size_t i = 0; i < packets.size() && ok; ++i) {
    const std::vector<unsigned char>& p = packets[i];
    const int n = opus_packet_get_nb_samples(p.data(), static_cast<opus_int32>(p.size()), 48000);
    granule += n > 0 ? n : 0;
    op = ogg_packet{};
    op.packet = const_cast<unsigned char*>(p.data());
    op.bytes = static_cast<long>(p.size());
    op.packetno = static_cast<ogg_int64_t>(i) + 2;
    op.granulepos = granule;
    op.e_o_s = i + 1 == packets.size();
    ogg_stream_packetin(&os, &op);
    ok = WritePages(&os, f, false);
  }
  ok = ok && WritePages(&os, f, true);
  ogg_stream_clear(&os);
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::remove(path.c_str());
  return ok;
}

std::vector<float> DecodeOpus(const std::vector<std::vector<unsigned char>>& packets) {
  std::vector<float> pcm;
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(kRate, 1, &err);
  if (dec == nullptr) return pcm;
  float frame[5760];
  for (const std::vector<unsigned char>& p : packets) {
    const int got = opus_decode_float(dec, p.data(), static_cast<opus_int32>(p.size()), frame, 5760, 0);
    for (int i = 0; i < got; ++i) pcm.push_back(frame[i] * 32768.0f);
  }
  opus_decoder_destroy(dec);
  // The encoder's lookahead delays everything; drop it as a player would.
  const size_t skip = std::min(pcm.size(), static_cast<size_t>(Lookahead()));
  pcm.erase(pcm.begin(), pcm.begin() + skip);
  return pcm;
}

}  // namespace plover_replay
