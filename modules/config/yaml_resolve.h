// The YAML 1.1 types an untagged plain scalar stands for, by its text alone.
#pragma once

#include <string>
#include <string_view>

namespace config {

inline constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";
inline constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
inline constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
inline constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
inline constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";
inline constexpr std::string_view kTimestampTag = "tag:yaml.org,2002:timestamp";
inline constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";
inline constexpr std::string_view kBinaryTag = "tag:yaml.org,2002:binary";
inline constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";
inline constexpr std::string_view kSeqTag = "tag:yaml.org,2002:seq";
inline constexpr std::string_view kMapTag = "tag:yaml.org,2002:map";

// "", "~", "null", "Null", "NULL".
bool IsNullForm(std::string_view text);

// The tag an untagged plain scalar resolves to: null, bool (y/yes/on/true and
// their negatives in three spellings), int (decimal with sign and "_", 0x, 0o,
// 0b, leading-0 octal, within 64 bits), float (including .inf/.nan forms),
// timestamp, merge ("<<"), else str.
std::string_view ResolvePlain(std::string_view text);

// One of the YAML tags this reader knows by name: it names a type, and no text of the file. Any other
// tag, "!!name" of an unknown name included, is the file's own and its text is dropped from the value.
bool IsStandardTag(std::string_view tag);

// "!!name" for a tag in the YAML namespace, any other tag unchanged.
std::string ShortTag(std::string_view tag);

}  // namespace config
