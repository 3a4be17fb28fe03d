#include "pgn/pgn_reader.h"

namespace zbook {

std::optional<std::string_view> PgnGame::tag(std::string_view name) const
{
    if (std::optional<TagValue> value = tag_value(name))
        return value->kept;
    return std::nullopt;
}

std::optional<PgnGame::TagValue> PgnGame::tag_value(std::string_view name) const
{
    for (auto it = tags.rbegin(); it != tags.rend(); ++it) {
        if (std::string_view(bytes.data() + it->name_offset, it->name_length) == name)
            return TagValue{std::string_view(bytes.data() + it->value_offset, it->value_length), it->full_length};
    }
    return std::nullopt;
}

void PgnReader::keep_tag(std::string_view name, std::string_view value, std::uint64_t full_length)
{
    // Only the last value of a name counts, so an earlier one is dropped: a run of tags without movetext (a
    // header-only export, say) then takes no more memory as it grows. Until the movetext begins, the bytes hold
    // only tags, each name followed by its value.
    for (auto it = game_.tags.begin(); it != game_.tags.end(); ++it) {
        // The first byte first (no name is empty): kept names of one length, as WhiteElo and BlackElo, differ in it.
        if (it->name_length != name.size() || game_.bytes[it->name_offset] != name[0]
            || std::string_view(game_.bytes).substr(it->name_offset, it->name_length) != name)
            continue;
        const std::uint32_t dropped = it->name_length + it->value_length;
        game_.bytes.erase(it->name_offset, dropped);
        for (auto later = game_.tags.erase(it); later != game_.tags.end(); ++later) {
            later->name_offset -= dropped;
            later->value_offset -= dropped;
        }
        break;
    }
    PgnGame::Tag tag;
    tag.name_offset = std::uint32_t(game_.bytes.size());
    tag.name_length = std::uint32_t(name.size());
    game_.bytes.append(name);
    value = value.substr(0, PgnGame::kMaxTagValue);
    tag.value_offset = std::uint32_t(game_.bytes.size());
    tag.value_length = std::uint32_t(value.size());
    tag.full_length = full_length;
    game_.bytes.append(value);
    game_.tags.push_back(tag);
}

} // namespace zbook
