/*
 * Turns an argument that matched nothing into the tail of its error line. did_you_mean strips the
 * dashes, splits off a value, lowers the case and turns `_` into `-`, then keeps the names at the
 * smallest edit distance; names that the text merely begins are tried when none is close. An empty
 * answer means no suggestion.
 */
#include "front/option_slips.h"

#include <algorithm>

namespace zbook {
namespace {

// Edits between a and b: insertions, deletions, substitutions and swaps of neighbouring letters.
std::size_t edit_distance(std::string_view a, std::string_view b)
{
    // Cell (i, j) is the cost of turning the first i letters of a into the first j of b. A swap
    // counts once: "pyl" to "ply" is 1, from cell (1, 1), where substitutions alone cost 2.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::string_view without_dashes(std::string_view name)
{
    // A name of dashes alone finds npos; the bound makes that its size, as substr throws beyond
    // it.
    return name.substr(std::min(name.find_first_not_of('-'), name.size()));
}

} // namespace

std::size_t leading_dashes(std::string_view arg)
{
    std::size_t at = 0;
    while (at < arg.size())
        if (arg[at] == '-')
            ++at;
        else if (arg.substr(at, 3) == "\xE2\x80\x93" || arg.substr(at, 3) == "\xE2\x80\x94")
            at += 3;
        else
            break;
    return at;
}

std::string did_you_mean(std::string_view arg, const std::vector<KnownName> &known)
{
    const std::size_t dashes = leading_dashes(arg);
    std::string text(arg.substr(dashes));
    const std::size_t equals = text.find('=');
    const std::string value = equals == std::string::npos ? std::string() : text.substr(equals + 1);
    text = text.substr(0, equals);
    for (char &c : text)
        c = c == '_' ? '-' : c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    if (text.empty())
        return {};

    std::vector<const KnownName *> meant;
    // One above the widest limit below, so the first name within its limit is kept; later ones
    // must equal or beat the best.
    std::size_t fewest_edits = 3;
    for (const KnownName &candidate : known) {
        const std::string_view name = without_dashes(candidate.name);
        if (text.size() > name.size() + 2)
            continue;  // more than two edits away, however long (a path of megabytes, say)
        const std::size_t distance = edit_distance(text, name);
        if (distance > (name.size() <= 4 ? 1 : 2) || distance > fewest_edits)
            continue;
        if (distance < fewest_edits)
            meant.clear();
        fewest_edits = distance;
        meant.push_back(&candidate);
    }
    // "--max" is four edits from "--max-ply", too far for the loop above, but begins it.
    if (meant.empty() && dashes > 0)
        for (const KnownName &candidate : known)
            if (without_dashes(candidate.name).substr(0, text.size()) == text)
                meant.push_back(&candidate);
    if (meant.empty() || meant.size() > 3)
        return {};
    if (meant.size() == 1 && !value.empty() && meant[0]->takes_value)
        return "; did you mean " + std::string(meant[0]->name) + " " + value + "?";
    std::string names;
    for (std::size_t i = 0; i < meant.size(); ++i)
        names += (i == 0 ? "" : i + 1 == meant.size() ? " or " : ", ") + std::string(meant[i]->name);
    return "; did you mean " + names + "?";
}

std::string program_name(std::string_view started_as, std::string_view fallback)
{
    // A path that ends in a separator leaves an empty name, hence the fallback.
    const std::size_t slash = started_as.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? started_as : started_as.substr(slash + 1);
    return std::string(name.empty() ? fallback : name);
}

} // namespace zbook
