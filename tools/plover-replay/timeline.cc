// The timeline picture of a replay: one SVG file a browser shows as it is.
// Rows from the top: the beam's waveform (the envelope of stage 3's channel
// per 10 ms), the wake pipeline's detector energy against its threshold,
// speech as stage 2 reported it, the request spans, and the wake events with
// a needle pointing at the talker's direction; all over one time axis in
// capture seconds.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "tools/plover-replay/replay_output.h"

namespace plover_replay {

namespace {

// These are SVG user units. The plot spans from kLeft to kWidth - kRight, 900 wide, and the rows
// are stacked downward from these tops.
constexpr double kWidth = 1000.0, kLeft = 80.0, kRight = 20.0;
constexpr double kBeamTop = 40.0, kBeamHeight = 120.0;
constexpr double kEnergyTop = 170.0, kEnergyHeight = 40.0;
constexpr double kVoiceTop = 220.0, kVoiceHeight = 14.0;
constexpr double kRequestTop = 244.0, kRequestHeight = 26.0;
constexpr double kMarkerY = 302.0;
constexpr double kAxisY = 362.0, kHeight = 400.0;
constexpr double kPi = 3.14159265358979323846;

// Every coordinate and number is printed with one decimal.
std::string F(double v) {
  char b[32];
  std::snprintf(b, sizeof(b), "%.1f", v);
  return b;
}

// Escapes the XML special characters for both text and double-quoted attributes. Control
// characters become spaces because XML 1.0 does not allow most of them.
std::string Escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      default: o += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
  }
  return o;
}

}  // namespace

std::string TimelineSvg(const Timeline& t) {
  // A floor of 0.01 s keeps an empty capture from dividing by zero.
  const double seconds = std::max(t.seconds, 0.01);
  const double plotW = kWidth - kLeft - kRight;
  // Maps capture seconds to x, clamped to the plot. In a 10 s capture, 2.5 s maps to 80 + 900 ×
  // 0.25 = 305.
  auto X = [&](double s) { return kLeft + plotW * std::min(std::max(s, 0.0), seconds) / seconds; };
  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + F(kWidth) + "\" height=\"" + F(kHeight) +
         "\" viewBox=\"0 0 " + F(kWidth) + " " + F(kHeight) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<title>What the front end heard: " + Escape(t.title) + "</title>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text x=\"" + F(kLeft) + "\" y=\"22\" font-size=\"14\">" + Escape(t.title) + "</text>\n";

  // Row labels and frames.
  svg += "<g fill=\"#444\" text-anchor=\"end\">\n";
  svg += "<text x=\"" + F(kLeft - 8) + "\" y=\"" + F(kBeamTop + kBeamHeight / 2 + 4) + "\">beam</text>\n";
  svg += "<text x=\"" + F(kLeft - 8) + "\" y=\"" + F(kEnergyTop + kEnergyHeight / 2 + 4) + "\">energy</text>\n";
  svg += "<text x=\"" + F(kLeft - 8) + "\" y=\"" + F(kVoiceTop + kVoiceHeight - 2) + "\">speech</text>\n";
  svg += "<text x=\"" + F(kLeft - 8) + "\" y=\"" + F(kRequestTop + kRequestHeight / 2 + 4) + "\">requests</text>\n";
  svg += "<text x=\"" + F(kLeft - 8) + "\" y=\"" + F(kMarkerY + 4) + "\">wake</text>\n";
  svg += "</g>\n";
  svg += "<rect x=\"" + F(kLeft) + "\" y=\"" + F(kBeamTop) + "\" width=\"" + F(plotW) + "\" height=\"" +
         F(kBeamHeight) + "\" fill=\"#f6f8fb\" stroke=\"#ccd\"/>\n";
  svg += "<rect x=\"" + F(kLeft) + "\" y=\"" + F(kEnergyTop) + "\" width=\"" + F(plotW) + "\" height=\"" +
         F(kEnergyHeight) + "\" fill=\"#f6f8fb\" stroke=\"#ccd\"/>\n";
  svg += "<rect x=\"" + F(kLeft) + "\" y=\"" + F(kVoiceTop) + "\" width=\"" + F(plotW) + "\" height=\"" +
         F(kVoiceHeight) + "\" fill=\"#f6f8fb\" stroke=\"#ccd\"/>\n";
  svg += "<rect x=\"" + F(kLeft) + "\" y=\"" + F(kRequestTop) + "\" width=\"" + F(plotW) + "\" height=\"" +
         F(kRequestHeight) + "\" fill=\"#f6f8fb\" stroke=\"#ccd\"/>\n";

  // The beam: one vertical stroke per pixel column from its lowest to its
  // highest sample, scaled to the loudest moment.
  float peak = 1.0f;
  // Starting at 1 keeps a silent beam from dividing by zero. Both the highest maximum and the
  // deepest minimum count toward the peak.
  for (size_t i = 0; i < t.beamMax.size(); ++i) peak = std::max({peak, t.beamMax[i], -t.beamMin[i]});
  const double mid = kBeamTop + kBeamHeight / 2, half = kBeamHeight / 2 - 4;
  const int columns = static_cast<int>(plotW);
  std::vector<float> lo(columns, 0.0f), hi(columns, 0.0f);
  std::vector<bool> used(columns, false);
  for (size_t i = 0; i < t.beamMax.size(); ++i) {
    // Envelope entry i covers 10 ms from beamStart + i × 0.01. Over 9 s, several entries share a
    // column; a 60 s capture puts about 6.7 entries in each column, merged by min and max.
    const int c = static_cast<int>(X(t.beamStart + i * 0.01) - kLeft);
    if (c < 0 || c >= columns) continue;
    lo[c] = used[c] ? std::min(lo[c], t.beamMin[i]) : t.beamMin[i];
    hi[c] = used[c] ? std::max(hi[c], t.beamMax[i]) : t.beamMax[i];
    used[c] = true;
  }
  std::string path;
  for (int c = 0; c < columns; ++c) {
    if (!used[c]) continue;
    // SVG y grows downward, so hi gives the upper end y1. The stroke is at least 0.5 high so a
    // flat column still shows.
    const double y1 = mid - half * hi[c] / peak, y2 = mid - half * lo[c] / peak;
    path += "M" + F(kLeft + c + 0.5) + " " + F(y1) + "V" + F(std::max(y2, y1 + 0.5));
  }
  svg += "<path class=\"beam\" d=\"" + path + "\" stroke=\"#2b5797\" stroke-width=\"1\" fill=\"none\"/>\n";

  // The detector's energy (highest per column) and its threshold, on a
  // logarithmic scale between the quietest and the loudest value seen.
  double eLo = 1e30, eHi = 0.0;
  for (const Timeline::Level& l : t.energy) {
    for (float v : {l.energy, l.threshold}) {
      // Only positive values are used, because they go onto a log scale.
      if (v > 0.0f) {
        eLo = std::min(eLo, static_cast<double>(v));
        eHi = std::max(eHi, static_cast<double>(v));
      }
    }
  }
  // With no positive value at all, the energy row stays an empty frame.
  if (eHi > 0.0) {
    // The 1e-3 floor keeps a constant level from dividing by zero.
    const double l0 = std::log10(eLo), span = std::max(1e-3, std::log10(eHi) - l0);
    auto Y = [&](float v) {
      // eLo maps to 2 above the row's bottom and eHi to 2 below its top; a value of 0 or less sits
      // at the bottom.
      const double f = v > 0.0f ? (std::log10(static_cast<double>(v)) - l0) / span : 0.0;
      return kEnergyTop + kEnergyHeight - 2 - (kEnergyHeight - 4) * f;
    };
    std::vector<float> top(columns, 0.0f), thr(columns, 0.0f);
    std::vector<bool> seen(columns, false);
    for (const Timeline::Level& l : t.energy) {
      const int c = static_cast<int>(X(l.time) - kLeft);
      if (c < 0 || c >= columns) continue;
      top[c] = seen[c] ? std::max(top[c], l.energy) : l.energy;
      // The threshold takes the last value that falls in the column.
      thr[c] = l.threshold;
      seen[c] = true;
    }
    std::string e, h;
    for (int c = 0; c < columns; ++c) {
      if (!seen[c]) continue;
      // The line joins only columns that have data, so gaps are bridged with a straight segment.
      e += (e.empty() ? "M" : "L") + F(kLeft + c + 0.5) + " " + F(Y(top[c]));
      h += (h.empty() ? "M" : "L") + F(kLeft + c + 0.5) + " " + F(Y(thr[c]));
    }
    svg += "<path class=\"energy\" d=\"" + e + "\" stroke=\"#7a5195\" fill=\"none\"/>\n";
    svg += "<path class=\"threshold\" d=\"" + h + "\" stroke=\"#444\" stroke-dasharray=\"3 2\" fill=\"none\"/>\n";
  }

  for (const auto& a : t.activity) {
    // Every stretch is at least 1 wide so that a very short one still shows.
    svg += "<rect class=\"voice\" x=\"" + F(X(a.first)) + "\" y=\"" + F(kVoiceTop + 1) + "\" width=\"" +
           F(std::max(1.0, X(a.second) - X(a.first))) + "\" height=\"" + F(kVoiceHeight - 2) + "\" fill=\"#e8a33d\"/>\n";
  }

  for (const Span& r : t.requests) {
    // Spans are at least 2 wide; the label starts 4 past the left edge.
    const double x1 = X(r.start), x2 = std::max(X(r.end), x1 + 2);
    const std::string label =
        r.delivered ? "request-" + std::to_string(r.index) + " (" + F(r.seconds) + " s)" : "cancelled";
    svg += "<g class=\"request\"><rect x=\"" + F(x1) + "\" y=\"" + F(kRequestTop + 2) + "\" width=\"" + F(x2 - x1) +
           "\" height=\"" + F(kRequestHeight - 4) + "\" fill=\"" + (r.delivered ? "#5cb85c" : "#bbb") +
           "\" rx=\"3\"/><text x=\"" + F(x1 + 4) + "\" y=\"" + F(kRequestTop + kRequestHeight / 2 + 4) +
           "\" fill=\"white\">" + Escape(label) + "</text></g>\n";
  }

  // Wake events: a dashed line through the rows, a dial whose needle points
  // where the talker is (azimuth counter-clockwise from the x axis), a label.
  int k = 0;
  // Moves each dial at least 24 right of the previous one (the dials have radius 10). The labels
  // alternate between two heights by the parity of k so neighbouring labels stay apart.
  double lastDial = -1e9;
  for (const EventRecord& e : t.events) {
    if (!IsWakeEvent(e.code)) continue;
    const double at = X(e.time);
    // Events of one block share a time: their dials stand side by side.
    const double x = std::max(at, lastDial + 24.0);
    lastDial = x;
    const double y = kMarkerY;
    std::string label = EventName(e.code);
    // Keeps only the part before the decimal point of F's one-decimal text. F rounds first, so
    // 123.96 becomes "124.0" and then 124°, while 123.7 becomes 123°.
    if (e.hasDirection) label += " " + F(e.azimuth).substr(0, F(e.azimuth).size() - 2) + "\u00B0";
    svg += "<g class=\"wake-event\" data-code=\"" + std::to_string(e.code) + "\" data-time=\"" + F(e.time) + "\">";
    // The dashed line starts at the event's true time and bends over to the dial, which may sit
    // further to the right.
    svg += "<polyline points=\"" + F(at) + "," + F(kBeamTop) + " " + F(at) + "," + F(y - 18) + " " + F(x) + "," +
           F(y - 11) + "\" fill=\"none\" stroke=\"#c9302c\" stroke-dasharray=\"4 3\"/>";
    svg += "<circle cx=\"" + F(x) + "\" cy=\"" + F(y) + "\" r=\"10\" fill=\"white\" stroke=\"#c9302c\"/>";
    if (e.hasDirection) {
      // Since y grows downward, the sine is subtracted, so 0° points right and 90° points up.
      const double a = e.azimuth * kPi / 180.0;
      svg += "<line x1=\"" + F(x) + "\" y1=\"" + F(y) + "\" x2=\"" + F(x + 9 * std::cos(a)) + "\" y2=\"" +
             F(y - 9 * std::sin(a)) + "\" stroke=\"#c9302c\" stroke-width=\"2\"/>";
    }
    svg += "<text x=\"" + F(x) + "\" y=\"" + F(y + 24 + 13 * (k % 2)) + "\" text-anchor=\"middle\" fill=\"#c9302c\">" +
           Escape(label) + "</text></g>\n";
    ++k;
  }

  // The time axis.
  const double step = seconds <= 6 ? 0.5 : seconds <= 15 ? 1.0 : seconds <= 60 ? 5.0 : seconds <= 300 ? 30.0 : 60.0;
  svg += "<g class=\"axis\" stroke=\"#444\">\n<line x1=\"" + F(kLeft) + "\" y1=\"" + F(kAxisY) + "\" x2=\"" +
         F(kLeft + plotW) + "\" y2=\"" + F(kAxisY) + "\"/>\n";
  // The 1e-9 allows a final tick that lands exactly on the capture's length despite the rounding
  // from repeated additions.
  for (double s = 0.0; s <= seconds + 1e-9; s += step) {
    svg += "<line x1=\"" + F(X(s)) + "\" y1=\"" + F(kAxisY) + "\" x2=\"" + F(X(s)) + "\" y2=\"" + F(kAxisY + 5) +
           "\"/>";
    char b[32];
    // Half-second steps need one decimal; whole steps print none.
    std::snprintf(b, sizeof(b), step < 1.0 ? "%.1f" : "%.0f", s);
    svg += "<text x=\"" + F(X(s)) + "\" y=\"" + F(kAxisY + 18) + "\" stroke=\"none\" fill=\"#444\" text-anchor=\"middle\">" +
           b + "</text>\n";
  }
  svg += "<text x=\"" + F(kLeft + plotW / 2) + "\" y=\"" + F(kAxisY + 34) +
         "\" stroke=\"none\" fill=\"#444\" text-anchor=\"middle\">seconds into the capture</text>\n</g>\n";
  svg += "</svg>\n";
  return svg;
}

}  // namespace plover_replay
