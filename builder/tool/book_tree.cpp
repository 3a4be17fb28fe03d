#include "tool/book_tree.h"

#include "tool/book_moves.h"

#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zbook::tool {
namespace {

constexpr std::size_t kLineWidth = 79;

struct Node {
    int parent = -1;
    // 0 for the root, 1 for the moves played from it.
    int ply = 0;  // of the move that reached it
    std::string san;
    int first_seen = -1;  // where its position is written, when that is elsewhere
    std::vector<int> children;
};

// Movetext words, wrapped before kLineWidth; "(" clings to the word after it, ")" to the word before.
class MovetextWriter {
public:
    explicit MovetextWriter(std::ostream &out) : out_(out) {}

    void word(const std::string &text)
    {
        // The flag is cleared before the call to itself, so that call takes the ordinary path.
        // Joining "(" to the word first lets the wrapping count both together.
        if (pending_open_) {
            pending_open_ = false;
            word("(" + text);
            return;
        }
        // The 1 is the space before the word. A word longer than a whole line is still written
        // unbroken, on a line of its own.
        if (column_ && column_ + 1 + text.size() > kLineWidth) {
            out_ << "\n";
            column_ = 0;
        }
        if (column_) {
            out_ << ' ';
            ++column_;
        }
        out_ << text;
        column_ += text.size();
    }
    void open() { pending_open_ = true; }
    void close()
    {
        out_ << ')';
        ++column_;
    }
    void end()
    {
        if (column_)
            out_ << "\n";
        out_ << "\n";
    }

private:
    std::ostream &out_;
    std::size_t column_ = 0;
    bool pending_open_ = false;
};

class TreeWriter {
public:
    TreeWriter(std::vector<Node> &nodes, bool black_first, int first_move, MovetextWriter &text)
        : nodes_(nodes),
          black_first_(black_first),
          first_move_(first_move),
          text_(text)
    {
    }

    // The moves from the position of node on, main line first.
    void line(int node, bool number_needed)
    {
        // The main line is followed by this loop and only variations recurse, so the call depth
        // grows with the nesting of variations, not with the length of the line.
        while (!nodes_[std::size_t(node)].children.empty()) {
            const std::vector<int> &children = nodes_[std::size_t(node)].children;
            const int main = children.front();
            move(main, number_needed);
            number_needed = comment(main);
            // Variations replace the main move just written, so they come right after it and
            // before its continuation. Black's next move then needs its number again, as it does
            // after a comment.
            for (std::size_t i = 1; i < children.size(); ++i) {
                text_.open();
                move(children[i], true);
                line(children[i], comment(children[i]));
                text_.close();
                number_needed = true;
            }
            node = main;
        }
    }

    // "1. e4 e5 2. Nf3", the line that reaches node.
    std::string path(int node) const
    {
        std::vector<int> nodes;
        // Climbs from node to the root, whose parent is -1 and which has no move of its own; the
        // moves are then read backwards to give playing order.
        for (; nodes_[std::size_t(node)].parent >= 0; node = nodes_[std::size_t(node)].parent)
            nodes.push_back(node);
        std::string text;
        bool first = true;
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it, first = false)
            text += (first ? "" : " ") + numbered(*it, first);
        return text;
    }

private:
    // Odd plies are White's when White moves first; with Black first, ply 1 is Black's and ply 2
    // White's.
    bool white_moves(int ply) const { return (ply % 2 == 1) != black_first_; }

    std::string numbered(int node, bool number_needed) const
    {
        const Node &n = nodes_[std::size_t(node)];
        // With White first from move 1, plies 1, 2 and 3 get numbers 1, 1 and 2. With Black first
        // from move 5, ply 1 gets 4 + 3 / 2 = 5 and ply 2 gets 4 + 4 / 2 = 6.
        const std::string number = std::to_string(first_move_ - 1 + (n.ply + 1 + black_first_) / 2);
        if (white_moves(n.ply))
            return number + ". " + n.san;
        return number_needed ? number + "... " + n.san : n.san;
    }

    void move(int node, bool number_needed)
    {
        const Node &n = nodes_[std::size_t(node)];
        const std::string number = std::to_string(first_move_ - 1 + (n.ply + 1 + black_first_) / 2);
        if (white_moves(n.ply))
            text_.word(number + ".");
        else if (number_needed)
            text_.word(number + "...");
        text_.word(n.san);
    }

    // The transposition mark of node, if it has one; says whether it wrote one.
    bool comment(int node)
    {
        const int seen = nodes_[std::size_t(node)].first_seen;
        // No mark when the first place has no continuation either, as at the depth limit: there
        // would be nothing to look up there.
        if (seen < 0 || nodes_[std::size_t(seen)].children.empty())
            return false;
        const std::string words = "{transposes to " + path(seen) + "}";
        std::size_t start = 0;
        // Passed on word by word, so that a long comment can wrap like the moves.
        for (std::size_t gap; (gap = words.find(' ', start)) != std::string::npos; start = gap + 1)
            text_.word(words.substr(start, gap - start));
        text_.word(words.substr(start));
        return true;
    }

    std::vector<Node> &nodes_;
    bool black_first_;
    int first_move_;
    MovetextWriter &text_;
};

std::string tag_value(const std::string &text)
{
    // A quote or backslash inside a PGN tag value must be escaped, or the value would end early.
    std::string escaped;
    for (const char c : text) {
        if (c == '"' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

} // namespace

void write_tree(std::ostream &out, const MovesOf &moves_of, const Position &root, const TreeOptions &options)
{
    // Breadth first, so that a position is written where it is nearest the root, with the most plies left.
    std::vector<Node> nodes(1);
    std::unordered_map<std::uint64_t, int> first_seen{{root.key(), 0}};
    std::deque<std::pair<int, Position>> waiting{{0, root}};
    while (!waiting.empty()) {
        const int parent = waiting.front().first;
        const Position position = waiting.front().second;
        waiting.pop_front();
        const int ply = nodes[std::size_t(parent)].ply + 1;
        for (const DistinctMove &book_move : moves_of(position)) {
            if (book_move.share < options.min_share)
                continue;
            Position next = position;
            next.play(book_move.move);
            const int id = int(nodes.size());
            Node node;
            node.parent = parent;
            node.ply = ply;
            node.san = position.san(book_move.move);
            const auto [seen, is_new] = first_seen.emplace(next.key(), id);
            if (!is_new)
                node.first_seen = seen->second;
            else if (ply < options.depth)
                waiting.emplace_back(id, next);
            nodes.push_back(std::move(node));
            nodes[std::size_t(parent)].children.push_back(id);
        }
    }

    out << "[Event \"" << tag_value(options.event) << "\"]\n"
        << "[Site \"?\"]\n[Date \"????.??.??\"]\n[Round \"?\"]\n[White \"?\"]\n[Black \"?\"]\n[Result \"*\"]\n";
    if (options.fen_tag)
        out << "[SetUp \"1\"]\n[FEN \"" << root.fen() << " " << options.halfmove_clock << " " << options.first_move
            << "\"]\n";
    out << "\n";
    MovetextWriter text(out);
    if (nodes.front().children.empty())
        text.word("{not in the book}");
    TreeWriter(nodes, root.side_to_move() == BLACK, options.first_move, text).line(0, true);
    text.word("*");
    text.end();
}

} // namespace zbook::tool
