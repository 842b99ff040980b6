// Value codec throughput on a state-sized object: a resource with scalar
// attributes, a set of 200 nested objects and a map of 100 entries.
#include <benchmark/benchmark.h>

#include "host/internal/codec.h"

using namespace host;

namespace {

// Times encoding, decoding and comparing one large value tree. The fixture builds the value and
// its two encodings once, and the benchmarks only read them, so the decoders work on what the
// encoders made from the same value and type. The encode and decode runs also report throughput
// against the stored payload size.
struct Fixture {
  TypeRef item = Type::object({{"key", Type::string()},
                               {"value", Type::string()},
                               {"target", Type::set(Type::string())},
                               {"sensitive", Type::boolean()},
                               {"id", Type::string()}});
  // Declared after item because members initialise in declaration order and this initialiser uses
  // item.
  TypeRef root = Type::object({{"id", Type::string()},
                               {"name", Type::string()},
                               {"count", Type::number()},
                               {"ratio", Type::number()},
                               {"environment", Type::set(item)},
                               {"labels", Type::map(Type::string())},
                               {"extra", Type::dynamic()}});
  Value value;
  std::string msgpack;
  std::string json;

  Fixture() {
    ValueList env;
    for (int i = 0; i < 200; ++i) {
      // The key and id differ on each pass, so no two of the 200 objects are equal. The value
      // repeats one letter 40 times, picked by i % 26: i = 27 gives "b".
      env.push_back(Value::object(
          item, {{"key", Value::string("KEY_" + std::to_string(i))},
                 {"value", Value::string(std::string(40, static_cast<char>('a' + i % 26)))},
                 {"target", Value::set(Type::string(), {Value::string("production"), Value::string("preview")})},
                 {"sensitive", Value::boolean(i % 3 == 0)},
                 {"id", Value::string("env_" + std::to_string(1000000 + i))}}));
    }
    ValueMap labels;
    for (int i = 0; i < 100; ++i) labels.emplace("label" + std::to_string(i), Value::string("v" + std::to_string(i)));
    // count has 30 digits, more than a 64-bit integer holds, and ratio is 0.1, which has no exact
    // binary form. extra is dynamic in root, so its list type is chosen here and not by the
    // schema.
    value = Value::object(root, {{"id", Value::string("prj_123")},
                                 {"name", Value::string("site")},
                                 {"count", Value::number(num())},
                                 {"ratio", Value::number(Number::parse("0.1").value())},
                                 {"environment", Value::set(item, std::move(env))},
                                 {"labels", Value::map(Type::string(), std::move(labels))},
                                 {"extra", Value::list(Type::number(), {Value::number(1), Value::number(2)})}});
    msgpack = encodeMsgpack(value, root);
    json = encodeJSON(value, root);
  }
  static Number num() { return Number::parse("123456789012345678901234567890").value(); }
};

const Fixture& fixture() {
  // Built on the first call, which each benchmark makes before its timing loop, so construction is
  // not measured.
  static const Fixture f;
  return f;
}

void BM_MsgpackDecode(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(decodeMsgpack(f.msgpack, f.root));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.msgpack.size()));
}
BENCHMARK(BM_MsgpackDecode);

void BM_MsgpackEncode(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(encodeMsgpack(f.value, f.root));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.msgpack.size()));
}
BENCHMARK(BM_MsgpackEncode);

void BM_JSONDecode(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(decodeJSON(f.json, f.root));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.json.size()));
}
BENCHMARK(BM_JSONDecode);

void BM_ValueEquals(benchmark::State& state) {
  const Fixture& f = fixture();
  // Copied outside the loop, so only equals is timed, and on equal values there is no difference
  // at which it could stop early.
  Value copy = f.value;
  for (auto _ : state) benchmark::DoNotOptimize(copy.equals(f.value));
}
BENCHMARK(BM_ValueEquals);

}  // namespace

BENCHMARK_MAIN();
