#pragma once
// Text forms of dates: RFC 822 (with the looser forms that mail and web
// servers send), ISO 8601, and strftime-style formatting. Every parser reads
// outside input: any text gives a result or false, never more than the
// fields it names.
#include <cstdint>
#include <ctime>

class CalendarTime;
class CharBuilder;
class FileTime64;
class LogSink;

// Stateless; callers keep one on the stack while they use the functions below.
class DateUtil {
 public:
  virtual ~DateUtil() = default;
};

// A failure is logged and leaves the current local time in out; a text that
// is empty after blanks (or after the day name) gives false silently and
// leaves out alone. A success leaves UTC fields.
bool parseRfc822Date(const char* text, CalendarTime& out, LogSink* log);
// errorStep (optional) is 0 on success, else the failing step: 1 date,
// 2 no 'T', 3 time, 4 zone. Fields of earlier steps stay written.
bool parseIso8601(const CharBuilder& text, CalendarTime& out, int* errorStep = nullptr);

// "Fri, 05 Jan 2024 07:08:09 GMT" (a local time with its offset, "+0100").
// An out-of-range day of week or month is repaired in t.
void formatRfc822(CalendarTime& t, CharBuilder& out);
// UTC "2024-01-05T07:08:09Z" or local "2024-01-05T08:08:09[.250]+01:00"; t
// is converted in place to the form written.
void formatIso8601(CalendarTime& t, bool asLocal, bool withMilliseconds, CharBuilder& out);
void formatIso8601Utc(CalendarTime& t, CharBuilder& out);

// The current time; the output is replaced.
void formatCurrentRfc822Gmt(CharBuilder& out);    // "..., 05 Jan 2024 07:08:09 +0000"
void formatCurrentRfc822Local(CharBuilder& out);  // "..., 05 Jan 2024 08:08:09 +0100"
void formatCurrentIso8601Local(CharBuilder& out);  // "2024-01-05T08:08:09+0100"
void formatCurrentAsctimeLocal(CharBuilder& out);  // "Fri Jan 05 2024 08:08:09 +0100"

// "+0100" / "-0530", and "+01:00" / "-05:30".
void appendOffsetHhmm(std::int32_t minutes, CharBuilder& out);
void appendOffsetHhColonMm(std::int32_t minutes, CharBuilder& out);
// "01/05/2024 07:08:09" of the UTC time, appended.
void formatFileTime64Text(const FileTime64& t, CharBuilder& out);

// strftime-style formatting in the C locale (format null = "%c"). Returns
// the length written, or 0 when the text with its NUL does not fit.
int formatTm(char* buffer, std::uint32_t size, const char* format, const std::tm& t);
