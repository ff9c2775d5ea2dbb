// Speech of one utterance, kept whole and turned into a packet stream on
// demand: Opus at 16 kHz (20-ms packets, each record one length byte and the
// packet) or raw float frames (1280-byte records of 320 samples). Every
// sample and record since the last reset stays in memory, so that a paused
// utterance can be handed out again from its first packet.
#ifndef PLOVER_STAGE_STAGE2_W6MEM_COD_H
#define PLOVER_STAGE_STAGE2_W6MEM_COD_H

#include <vector>

struct OpusEncoder;

enum w6cod_type { cod_opus = 1, cod_raw = 2 };

class w6mem_cod {
 public:
  explicit w6mem_cod(int type);
  ~w6mem_cod();
  w6mem_cod(const w6mem_cod&) = delete;
  w6mem_cod& operator=(const w6mem_cod&) = delete;

  // Appends n samples of the front end's scale, read on the 16-bit scale
  // (2^15 is the codec's full scale). Returns 0; -1 (logged, nothing kept)
  // when the store cannot grow.
  int process(const float* samples, int n);
  // Encodes what can be encoded, then returns the bytes not yet handed out.
  int getdatalen();
  // Encodes what can be encoded; *data receives the stream from the first
  // byte not yet handed out and *len the bytes from there to its end, which
  // count as handed out. The pointer belongs to the codec and stays valid
  // until its next process, getdatalen or getdata2. Returns 0.
  int getdata2(const unsigned char** data, int* len);
  // Stops delivery: the next getdata2 after resume starts from the first
  // record since the last reset.
  int pause();
  int resume();
  bool istoolong() const { return nSamples > nTooLong; }
  bool isneedresume() const;
  // Forgets all samples and records; running, with a fresh encoder.
  int reset();

  int nTooLong = 96000;   // 6 s
  int nResumeGap = 8000;  // 0.5 s
  int nType;
  std::vector<float> samples;  // size() is the capacity
  int nSamples = 0;
  int nSamplesAtPause = 0;
  int nEncoded = 0;
  int nPacketFrame = 320;
  std::vector<unsigned char> packet;  // 1280 bytes
  bool bPaused = false;
  int nProduced = 0;
  int nHandedOut = 0;
  std::vector<unsigned char> out;  // size() is the capacity
  OpusEncoder* pEnc = nullptr;

 private:
  void Encode();
  bool Append(const unsigned char* bytes, int n);
  void CreateEncoder();
};

// Largest Opus packet: its length must fit the record's one length byte.
constexpr int kCodMaxPacket = 255;

#endif
