/*
 * Implements every Runtime method without touching any table or file: each one ignores its
 * arguments, setters and commands do nothing, and queries return fixed answers. Commands that
 * report success return true, counts and record numbers are 0, Get and GetIn return an empty
 * Value, and selected() is 1.
 */
#include "platform/runtime.h"

namespace platform {

class Runtime::Impl {};

// The handler and directory are dropped; impl_ points at an Impl that holds no state.
Runtime::Runtime(ErrorHandler*, std::string) : impl_(std::make_unique<Impl>()) {}
Runtime::~Runtime() = default;

void Runtime::set_phase(std::string_view) {}
void Runtime::set_unique(bool) {}
void Runtime::set_deleted_hidden(bool) {}
// Deleted records count as hidden, and IsDeleted() also answers true for any record.
bool Runtime::deleted_hidden() const { return true; }
void Runtime::Select(int) {}
int Runtime::selected() const { return 1; }
void Runtime::Use(std::string_view, Where) {}
bool Runtime::CopyStructure(std::string_view, Where) { return true; }
bool Runtime::CreateStructure(std::string_view, Where) { return true; }
bool Runtime::CreateFrom(std::string_view, Where) { return true; }
bool Runtime::AppendFrom(std::string_view, Where) { return true; }
bool Runtime::CopyTo(std::string_view, const std::vector<std::string>&, Where) { return true; }
bool Runtime::AppendBlank(Where) { return true; }
bool Runtime::Replace(std::string_view, const Value&, Where) { return true; }
bool Runtime::Delete(Where) { return true; }
bool Runtime::Recall(Where) { return true; }
bool Runtime::Pack(Where) { return true; }
bool Runtime::Commit(Where) { return true; }
void Runtime::CloseAll(Where) {}
void Runtime::Erase(std::string_view) {}
bool Runtime::GoTop(Where) { return true; }
bool Runtime::GoTo(std::uint32_t, Where) { return true; }
bool Runtime::Skip(int, Where) { return true; }
// Eof() is true and RecNo() is 0, so a caller looping while !Eof() runs its body zero times.
bool Runtime::Eof() const { return true; }
std::uint32_t Runtime::RecNo() const { return 0; }
std::uint32_t Runtime::RecCount() const { return 0; }
bool Runtime::IsDeleted() const { return true; }
Value Runtime::Get(std::string_view, Where) { return {}; }
Value Runtime::GetIn(int, std::string_view, Where) { return {}; }
double Runtime::Number(std::string_view, Where) { return 0; }
std::string Runtime::Text(std::string_view, Where) { return {}; }
bool Runtime::IndexOn(std::string_view, std::string_view, Where) { return true; }
bool Runtime::Seek(const Value&, Where) { return true; }
bool Runtime::SetRelation(int, std::string_view, Where) { return true; }
void Runtime::ClearRelations() {}
void Runtime::SetFilter(Condition) {}
void Runtime::ClearFilter() {}
// Neither condition nor action is ever called, whatever the order.
bool Runtime::Eval(const Condition&, const Action&, Order, Where) { return true; }

}  // namespace platform
