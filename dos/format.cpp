#include "dos/format.hpp"

#include <climits>
#include <cstdint>

namespace dos {
namespace {

// Appends to the output as far as it has room; counts every character.
struct Sink {
  char* out;
  std::size_t size;
  std::size_t length = 0;

  void put(char c) {
    if (length + 1 < size) out[length] = c;
    ++length;
  }
  void repeat(char c, int count) {
    for (int i = 0; i < count; ++i) put(c);
  }
};

struct Field {
  bool left = false;
  bool zero = false;
  bool plus = false;
  bool space = false;
  int width = 0;
  int precision = -1;
};

void put_text(Sink& sink, const Field& field, const char* text, int length) {
  const int pad = field.width > length ? field.width - length : 0;
  if (!field.left) sink.repeat(' ', pad);
  for (int i = 0; i < length; ++i) sink.put(text[i]);
  if (field.left) sink.repeat(' ', pad);
}

void put_number(Sink& sink, const Field& field, std::uint32_t magnitude, bool negative,
                unsigned base, bool upper) {
  char digits[12];
  int count = 0;
  const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  while (magnitude != 0) {
    digits[count++] = symbols[magnitude % base];
    magnitude /= base;
  }
  // "%.0d" of zero has no digits; every other zero has one.
  const int precision = field.precision < 0 ? 1 : field.precision;
  const int zeros = precision > count ? precision - count : 0;
  const char sign = negative ? '-' : field.plus ? '+' : field.space ? ' ' : '\0';
  const int body = count + zeros + (sign != '\0' ? 1 : 0);
  const int pad = field.width > body ? field.width - body : 0;
  const bool zero_pad = field.zero && !field.left && field.precision < 0;
  if (!field.left && !zero_pad) sink.repeat(' ', pad);
  if (sign != '\0') sink.put(sign);
  if (zero_pad) sink.repeat('0', pad);
  sink.repeat('0', zeros);
  while (count > 0) sink.put(digits[--count]);
  if (field.left) sink.repeat(' ', pad);
}

int read_number(const char*& at) {
  int value = 0;
  while (*at >= '0' && *at <= '9') {
    if (value < 10000) value = value * 10 + (*at - '0');  // a width past that is no width
    ++at;
  }
  return value;
}

}  // namespace

int format_text(char* out, std::size_t size, const char* format, va_list args) {
  Sink sink{out, size};
  for (const char* at = format; *at != '\0'; ++at) {
    if (*at != '%') {
      sink.put(*at);
      continue;
    }
    const char* start = at++;
    Field field;
    for (;; ++at) {
      if (*at == '-')
        field.left = true;
      else if (*at == '0')
        field.zero = true;
      else if (*at == '+')
        field.plus = true;
      else if (*at == ' ')
        field.space = true;
      else
        break;
    }
    if (*at == '*') {
      field.width = va_arg(args, int);
      if (field.width < 0) {
        field.left = true;
        field.width = field.width == INT_MIN ? 0 : -field.width;
      }
      ++at;
    } else {
      field.width = read_number(at);
    }
    if (*at == '.') {
      ++at;
      if (*at == '*') {
        field.precision = va_arg(args, int);
        if (field.precision < 0) field.precision = -1;
        ++at;
      } else {
        field.precision = read_number(at);
      }
    }
    int length = 0;  // -2 hh, -1 h, 0 int, 1 long or size_t (both 32 bits here as int is)
    if (*at == 'h') {
      length = -1;
      if (*++at == 'h') {
        length = -2;
        ++at;
      }
    } else if (*at == 'l' || *at == 'z') {
      length = 1;
      ++at;
    }
    const char conversion = *at;
    switch (conversion) {
      case 'd':
      case 'i': {
        long value = length == 1 ? va_arg(args, long) : va_arg(args, int);
        if (length == -1) value = static_cast<short>(value);
        if (length == -2) value = static_cast<signed char>(value);
        const bool negative = value < 0;
        const auto magnitude =
            negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
        put_number(sink, field, magnitude, negative, 10, false);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        unsigned long value =
            length == 1 ? va_arg(args, unsigned long) : va_arg(args, unsigned int);
        if (length == -1) value = static_cast<unsigned short>(value);
        if (length == -2) value = static_cast<unsigned char>(value);
        const unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
        put_number(sink, field, static_cast<std::uint32_t>(value), false, base, conversion == 'X');
        break;
      }
      case 'c': {
        const char c = static_cast<char>(va_arg(args, int));
        put_text(sink, field, &c, 1);
        break;
      }
      case 's': {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) text = "(null)";
        int count = 0;
        while (text[count] != '\0' && (field.precision < 0 || count < field.precision)) ++count;
        put_text(sink, field, text, count);
        break;
      }
      case '%': sink.put('%'); break;
      default:  // not a conversion this knows: the text as written
        for (const char* c = start; c != at; ++c) sink.put(*c);
        if (conversion == '\0') {
          --at;  // the format ends here
          break;
        }
        sink.put(conversion);
        break;
    }
  }
  if (size > 0) out[sink.length < size ? sink.length : size - 1] = '\0';
  return static_cast<int>(sink.length);
}

}  // namespace dos
