#pragma once
// Path copies shared by the FileSys sources.
#include <string>
#include <string_view>

class LogSink;
class MultiString;

namespace file_sys_detail {

// The path as UTF-16 with '/' turned into '\'.
std::u16string windowsCopy(MultiString& path);
// The same for a call on the disk: a host path below a drive of the table
// becomes that drive's path first.
std::u16string diskPath(MultiString& path);
std::u16string diskPathUtf8(const char* utf8);
void setText(MultiString& out, std::u16string_view text);
std::string utf8Of(std::u16string_view text);

// The long-path form of a path for a call on the disk.
std::u16string longPath(std::u16string_view path, LogSink* log);

}  // namespace file_sys_detail
