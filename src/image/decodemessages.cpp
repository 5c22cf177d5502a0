#include "decodemessages.h"

#include <atomic>
#include <cstring>
#include <string>

#include "imagedecode.h"

#include <jerror.h>

namespace {

int NoText(int, char*, std::size_t) { return 0; }
void Discard(const char*) {}

std::atomic<JpegMessageTextFn> gText{NoText};
std::atomic<JpegMessageOutFn> gOut{Discard};

// The text hook hands us a printf format for integer parameters. Anything
// else in it (%s, %n, %f) would read arguments we never pass, so such a text
// is shown as it stands instead of being used as a format. Length modifiers
// are dropped: the parameters are plain ints, and "%ld" would pull a long
// out of an int argument. We pass eight; a ninth conversion would read past them.
bool IntegerFormat(const char* fmt, char* out, std::size_t size) {
  std::size_t n = 0;
  int conversions = 0;
  for (const char* p = fmt; *p; ++p) {
    if (n + 1 >= size) return false;
    out[n++] = *p;
    if (*p != '%') continue;
    ++p;
    while (*p && std::strchr("-+ #0123456789.", *p)) {
      if (n + 1 >= size) return false;
      out[n++] = *p++;
    }
    if (*p == 'l' || *p == 'h') ++p;
    if (!*p || !std::strchr("diuxXc%", *p)) return false;
    if (*p != '%' && ++conversions > 8) return false;
    if (n + 1 >= size) return false;
    out[n++] = *p;
  }
  out[n] = '\0';
  return true;
}

void FormatMessage(j_common_ptr cinfo, char* buffer) {
  DecodeMessages& m = MessagesOf(cinfo);
  const int code = m.pub.msg_code;
  char text[JMSG_LENGTH_MAX] = "";
  int params[8];
  for (int i = 0; i < 8; ++i) params[i] = m.pub.msg_parm.i[i];
  if (!gText.load()(5000 + code, text, sizeof text)) {
    params[0] = code;
    if (!gText.load()(5000, text, sizeof text)) text[0] = '\0';
  }
  text[sizeof text - 1] = '\0';
  const char* name = m.name ? m.name : "unnamed image";
  int n = std::snprintf(buffer, JMSG_LENGTH_MAX, "Jpeg Error (%s): ", name);
  if (n < 0 || n >= JMSG_LENGTH_MAX) return;
  char format[JMSG_LENGTH_MAX];
  if (IntegerFormat(text, format, sizeof format)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    std::snprintf(buffer + n, JMSG_LENGTH_MAX - n, format, params[0], params[1], params[2],
                  params[3], params[4], params[5], params[6], params[7]);
#pragma GCC diagnostic pop
  } else {
    std::snprintf(buffer + n, JMSG_LENGTH_MAX - n, "%s", text);
  }
}

void OutputMessage(j_common_ptr cinfo) {
  char buffer[JMSG_LENGTH_MAX];
  cinfo->err->format_message(cinfo, buffer);
  gOut.load()(buffer);
}

// libjpeg's standard policy at trace level 0: the first warning is shown,
// later ones only counted; traces of level 0 are shown.
void EmitMessage(j_common_ptr cinfo, int level) {
  jpeg_error_mgr* err = cinfo->err;
  if (level < 0) {
    if (err->num_warnings == 0 || err->trace_level >= 3) err->output_message(cinfo);
    err->num_warnings++;
  } else if (err->trace_level >= level) {
    err->output_message(cinfo);
  }
}

void ErrorExit(j_common_ptr cinfo) {
  DecodeMessages& m = MessagesOf(cinfo);
  cinfo->err->output_message(cinfo);
  m.pub.num_warnings++;
  m.errors++;
  if (m.jump) std::longjmp(*m.jump, 1);
}

void SetParams(DecodeMessages& m, int code, int p1, int p2) {
  m.pub.msg_code = code;
  std::memset(m.pub.msg_parm.i, 0, sizeof m.pub.msg_parm.i);
  m.pub.msg_parm.i[0] = p1;
  m.pub.msg_parm.i[1] = p2;
}

// A common_ptr whose err is the manager, for the libjpeg-style callbacks.
j_common_ptr AsCommon(DecodeMessages& m, jpeg_common_struct& tmp) {
  tmp.err = &m.pub;
  return &tmp;
}

}  // namespace

jpeg_error_mgr* DecodeMessages::Init(const char* path) {
  jpeg_std_error(&pub);
  pub.error_exit = ErrorExit;
  pub.emit_message = EmitMessage;
  pub.output_message = OutputMessage;
  pub.format_message = FormatMessage;
  pub.trace_level = 0;
  errors = 0;
  jump = nullptr;
  name = path;
  return &pub;
}

void DecodeMessages::RaiseError(int code, int p1, int p2) {
  SetParams(*this, code, p1, p2);
  jpeg_common_struct tmp{};
  pub.error_exit(AsCommon(*this, tmp));
}

void DecodeMessages::RaiseWarning(int code, int p1, int p2) {
  SetParams(*this, code, p1, p2);
  jpeg_common_struct tmp{};
  pub.emit_message(AsCommon(*this, tmp), -1);
}

void DecodeMessages::RaiseTrace(int code, int p1, int p2) {
  // A failed load reports the code of its problem, not of a later remark.
  const int kept = pub.msg_code;
  SetParams(*this, code, p1, p2);
  jpeg_common_struct tmp{};
  pub.emit_message(AsCommon(*this, tmp), 1);
  if (AnyProblem()) pub.msg_code = kept;
}

void SetJpegMessageHooks(JpegMessageTextFn text, JpegMessageOutFn out) {
  gText.store(text ? text : NoText);
  gOut.store(out ? out : Discard);
}

namespace {

// Texts of our own codes; null for the codes libjpeg raises itself.
const char* OwnText(int code) {
  switch (code) {
    case kImageOk: return "success";
    case kImageCannotOpen: return "cannot open the file";
    case kMsgInputEmpty: return "empty file or zero picture size";
    case kMsgInputEof: return "file ends before the picture";
    case kMsgJpegEof: return "premature end of JPEG data";
    case kMsgBadPassword: return "scrambled file: missing or wrong password";
    case kMsgBmpColourMap: return "BMP: colour map too large";
    case kMsgBmpBitCount: return "BMP: unsupported bit count";
    case kMsgBmpHeader: return "BMP: invalid header";
    case kMsgBmpPlanes: return "BMP: plane count not 1";
    case kMsgBmpCompressed: return "BMP: compressed data not supported";
    case kMsgBmpNotBmp: return "not a BMP file";
    case kMsgGifCodeSize: return "GIF: bad LZW code size";
    case kMsgGifNoImage: return "GIF: no image";
    case kMsgGifNotGif: return "not a GIF file";
    case kMsgGifBadCode: return "GIF: corrupt LZW data";
    case kMsgGifBogusByte: return "GIF: unexpected byte between blocks";
    case kMsgGifEarlyEnd: return "GIF: image data ended early";
    case kMsgGifShort: return "GIF: image data too short";
    case kMsgTgaColourMap: return "Targa: unsupported colour map";
    case kMsgTgaBadParams: return "Targa: unsupported picture parameters";
    case kMsgFitsBitpix: return "FITS: bad or unsupported BITPIX";
    case kMsgFitsNaxis1: return "FITS: bad NAXIS1";
    case kMsgFitsNaxis2: return "FITS: bad NAXIS2";
    case kMsgFitsBzero: return "FITS: bad BZERO";
    case kMsgFitsBadCard: return "FITS: invalid header card";
    case kMsgFitsNoEnd: return "FITS: header without END";
    case kMsgTooLarge: return "picture dimensions out of range";
    case kMsgPngNotPng: return "not a PNG file";
    case kMsgPngCorrupt: return "PNG: corrupt data";
    default: return nullptr;
  }
}

const char* LibjpegText(int code) {
  // libjpeg raises this one with its own limit as the parameter; its text
  // alone would show the placeholder.
  if (code == JERR_IMAGE_TOO_BIG) {
    static const std::string text =
        "Maximum supported image dimension is " + std::to_string(JPEG_MAX_DIMENSION) + " pixels";
    return text.c_str();
  }
  static const jpeg_error_mgr table = [] {
    jpeg_error_mgr e;
    jpeg_std_error(&e);
    return e;
  }();
  if (code > 0 && code <= table.last_jpeg_message) return table.jpeg_message_table[code];
  return nullptr;
}

}  // namespace

const char* ImageResultText(int code) {
  if (const char* own = OwnText(code)) return own;
  // Codes raised by libjpeg itself: its own text up to where its numbers
  // would go, which this form has no values for (ProblemText has them).
  const char* text = LibjpegText(code);
  if (text == nullptr) return "decoding failed";
  if (std::strchr(text, '%') == nullptr) return text;
  static thread_local char cut[JMSG_LENGTH_MAX];
  std::size_t n = std::strcspn(text, "%");
  if (n >= sizeof cut) n = sizeof cut - 1;
  // The whole word holding the number goes ("0x%02x").
  while (n > 0 && text[n - 1] != ' ') --n;
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == ':' || text[n - 1] == '=')) --n;
  std::memcpy(cut, text, n);
  cut[n] = '\0';
  return cut;
}

std::string ProblemText(const DecodeMessages& m) {
  const int code = m.pub.msg_code;
  if (const char* own = OwnText(code)) return own;
  const char* text = LibjpegText(code);
  char format[JMSG_LENGTH_MAX];
  if (text == nullptr || !IntegerFormat(text, format, sizeof format)) return ImageResultText(code);
  char out[JMSG_LENGTH_MAX];
  const int* p = m.pub.msg_parm.i;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  std::snprintf(out, sizeof out, format, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
#pragma GCC diagnostic pop
  return out;
}
