// Reads the best levels of an order book answer in one pass over the text, keeping only the
// last level of each side: a book of many levels is never built as a tree. The answer is
// checked as strictly as a whole parse would check it.
#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

#include "exchange/text_util.hpp"
#include "exchange/json_reading.hpp"
#include "exchange/market_data_fast.hpp"
#include "exchange/quick_json.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

// A field of a level: absent, a usable number, or present but unusable.
struct Field {
  // Absent and Unusable both make read_side() refuse the level. When a key is repeated within a
  // level, the later value replaces the earlier state.
  enum class State { Absent, Number, Unusable } state = State::Absent;
  double value = 0;
  void set(double v) { state = State::Number, value = v; }
  void unusable() { state = State::Unusable; }
};

struct Level {
  // Set to false for a number, string, null or array in the list; read_side() then refuses the
  // side if that element is the last.
  bool object = true;  // an element that is not an object cannot be read
  Field price, size;
};

struct Side {
  bool unusable = false;        // present but neither a list nor null
  // Each new element overwrites this, so memory does not grow with the number of levels. It stays
  // empty for an empty list.
  std::optional<Level> last;    // the last element of the list, as far as read
};

// Receives parser events and keeps a stack with one frame per open container. The role of the top
// frame says what a value means: in Root it may be a side, in Side it is a level, in Level it may
// be a price or size, and in Other it is ignored. A callback that returns false stops the parse,
// and result() explains why.
class BookReader : public nlohmann::json_sax<json> {
 public:
  explicit BookReader(int max_depth) : max_depth_(max_depth) {}

  bool null() override { return scalar(Scalar::Null); }
  bool boolean(bool) override { return scalar(Scalar::Other); }
  bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return number(v); }
  // Prices and sizes may arrive as text, so a string in such a field is parsed as a number. A
  // string anywhere else counts as an ordinary scalar.
  bool string(string_t& text) override {
    if (Field* f = field_for_value()) {
      if (std::optional<double> d = parse_double(text)) f->set(*d);
      else f->unusable();
    } else {
      scalar(Scalar::Other);
    }
    return true;
  }
  bool binary(binary_t&) override { return scalar(Scalar::Other); }

  bool start_object(std::size_t) override { return open(Frame::Kind::Object); }
  bool start_array(std::size_t) override { return open(Frame::Kind::Array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    // Kept per frame, so after a nested container closes, the parent still has its own key.
    frames_.back().key = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // The id is kept so that result() can tell a number out of range (406) from malformed text.
    error_ = e.id;
    return false;
  }

  // Returns the four prices. Raises JsonReadError for text that is not JSON or nests too
  // deeply, std::invalid_argument for JSON that is not such a book.
  std::array<double, 4> result(bool parsed) const {
    // Tested first because a depth stop also leaves `parsed` false, and would otherwise be
    // reported as malformed JSON.
    if (too_deep_) throw JsonReadError("JSON 嵌套超过 " + std::to_string(max_depth_) + " 层，不予处理");
    if (!parsed) {
      if (error_ == 406) throw JsonReadError("JSON 中的数字超出范围");
      throw JsonReadError("JSON 格式错误");
    }
    if (!root_object_) throw std::invalid_argument("book is not an object");
    // The order is bid price, bid size, ask price, ask size. A side that is absent, null or empty
    // leaves its pair at 0.
    std::array<double, 4> out{0, 0, 0, 0};
    read_side(sides_[0], out[0], out[1]);
    read_side(sides_[1], out[2], out[3]);
    return out;
  }

 private:
  enum class Scalar { Null, Other };
  struct Frame {
    enum class Kind { Object, Array } kind;
    // Containers under Other are still pushed, so depth is counted and closing events stay paired,
    // but their contents change nothing.
    enum class Role { Root, Side, Level, Other } role;
    int side = 0;
    std::string key;
  };

  static void read_side(const Side& side, double& price, double& size) {
    if (side.unusable) throw std::invalid_argument("book side is not a list");
    if (!side.last) return;
    const Level& level = *side.last;
    // Applies to the last level alone; earlier ones were overwritten without this check.
    if (!level.object || level.price.state != Field::State::Number || level.size.state != Field::State::Number)
      throw std::invalid_argument("book level without a usable price and size");
    price = level.price.value, size = level.size.value;
  }

  // The side a value of the root object belongs to, or -1.
  int side_of_root_value() const {
    const std::string& k = frames_.back().key;
    return k == "bids" ? 0 : k == "asks" ? 1 : -1;
  }

  // Returns the price or size the next value belongs to, or null. Dereferencing `last` is valid
  // because open() fills it before it pushes a Level frame. Objects nested inside a level get the
  // role Other, so a "price" in them is not picked up.
  Field* field_for_value() {
    if (frames_.empty() || frames_.back().role != Frame::Role::Level) return nullptr;
    Level& level = *sides_[frames_.back().side].last;
    const std::string& k = frames_.back().key;
    return k == "price" ? &level.price : k == "size" ? &level.size : nullptr;
  }

  bool number(double v) {
    if (Field* f = field_for_value()) f->set(v);
    else scalar(Scalar::Other);
    return true;
  }

  bool scalar(Scalar kind) {
    if (frames_.empty()) return true;  // a root that is not an object: found at the end
    Frame& top = frames_.back();
    if (top.role == Frame::Role::Root) {
      // Null counts as a missing side, while any other scalar makes the side unusable. Assigning a
      // whole Side also discards what an earlier duplicate key had stored.
      if (int s = side_of_root_value(); s >= 0) sides_[s] = Side{.unusable = kind != Scalar::Null, .last = {}};
    } else if (top.role == Frame::Role::Side) {
      sides_[top.side].last = Level{.object = false, .price = {}, .size = {}};
    } else if (Field* f = field_for_value()) {
      // Reached for null and booleans in a price or size field; numbers and strings were handled
      // before this call.
      f->unusable();
    }
    return true;
  }

  bool open(Frame::Kind kind) {
    // Checked before the push, so max_depth_ containers may be open at once. With a limit of 2,
    // the third nested one stops the parse.
    if (static_cast<int>(frames_.size()) >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    Frame frame{kind, Frame::Role::Other, 0, {}};
    if (frames_.empty()) {
      // A root array leaves this false and its frame as Other, so the text is still checked to the
      // end before result() refuses it.
      root_object_ = kind == Frame::Kind::Object;
      if (root_object_) frame.role = Frame::Role::Root;
    } else {
      Frame& top = frames_.back();
      if (top.role == Frame::Role::Root) {
        if (int s = side_of_root_value(); s >= 0) {
          // Starts the side afresh, so a repeated "bids" list replaces the earlier one, even when
          // the later list is empty.
          sides_[s] = Side{.unusable = kind != Frame::Kind::Array, .last = {}};
          if (kind == Frame::Kind::Array) frame.role = Frame::Role::Side, frame.side = s;
        }
      } else if (top.role == Frame::Role::Side) {
        // Must be set before the Level frame is pushed, since field_for_value() reads it. An array
        // element is recorded as well, with object false.
        sides_[top.side].last = Level{.object = kind == Frame::Kind::Object, .price = {}, .size = {}};
        if (kind == Frame::Kind::Object) frame.role = Frame::Role::Level, frame.side = top.side;
      } else if (Field* f = field_for_value()) {
        f->unusable();
      }
    }
    frames_.push_back(std::move(frame));
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  int max_depth_;
  std::vector<Frame> frames_;
  Side sides_[2];
  bool root_object_ = false, too_deep_ = false;
  int error_ = 0;
};

}  // namespace

// Reads every level through a full parse, unlike book_prices(), and returns bids from the highest
// price down and asks from the lowest up. One unusable level on either side makes the whole call
// raise. Bids of 0.40, 0.42 and 0.41 come back as 0.42, 0.41, 0.40.
BookLevels book_levels(std::string_view body) {
  const json book = parse_json_bounded(body);
  if (!book.is_object()) throw std::invalid_argument("book is not an object");
  auto side_of = [&](const char* key, bool highest_first) {
    std::vector<BookLevel> levels;
    auto it = book.find(key);
    // A missing or null side is an empty list, not an error.
    if (it == book.end() || it->is_null()) return levels;
    if (!it->is_array()) throw std::invalid_argument("book side is not a list");
    for (const json& level : *it) {
      auto number = [&](const char* field) -> std::optional<double> {
        if (!level.is_object() || !level.contains(field)) return std::nullopt;
        const json& v = level[field];
        if (v.is_number()) return v.get<double>();
        if (v.is_string()) return parse_double(v.get<std::string>());
        return std::nullopt;
      };
      const std::optional<double> price = number("price"), size = number("size");
      // Besides being unusable as prices, NaN values would break the strict ordering that the sort
      // below requires.
      if (!price || !size || !std::isfinite(*price) || !std::isfinite(*size))
        throw std::invalid_argument("book level without a usable price and size");
      // Readable levels whose price or size is zero or negative are left out without an error.
      if (*size > 0 && *price > 0) levels.push_back({*price, *size});
    }
    // Stable, so levels with equal prices keep the order they had in the answer.
    std::stable_sort(levels.begin(), levels.end(), [highest_first](const BookLevel& a, const BookLevel& b) {
      return highest_first ? a.price > b.price : a.price < b.price;
    });
    return levels;
  };
  return {side_of("bids", true), side_of("asks", false)};
}

// Takes the last element of each side as its best level, without sorting. Bids of 0.41 x 5 then
// 0.42 x 7 with an empty ask list give {0.42, 7, 0, 0}.
std::array<double, 4> book_prices(std::string_view body) {
  // If the quick parser accepts the text, its result stands, including an exception from result()
  // for JSON that is not a usable book.
  if (BookReader quick(kMaxJsonDepth); quick_sax_parse(body, quick, kMaxJsonDepth)) return quick.result(true);
  // The second try needs a new reader, because the first may hold frames and levels from a partial
  // pass. This parse also supplies the error that result() reports.
  BookReader reader(kMaxJsonDepth);
  const bool parsed = json::sax_parse(body.begin(), body.end(), &reader);
  return reader.result(parsed);
}

}  // namespace corvantis
