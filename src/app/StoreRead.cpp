// The store's read at start.
#include "app/StoreRead.h"

#include "profiles/ProfileStore.h"

namespace vfe {

TStoreReader::TStoreReader(std::string storePath, std::optional<std::string> logonName)
    : taken_(first_.get_future()) {
    std::promise<void> done;
    complete_ = done.get_future().share();
    thread_ = std::thread([this, path = std::move(storePath), logon = std::move(logonName),
                           done = std::move(done)]() mutable {
        std::function<void()> rest;
        try {
            TStoreRead read;
            read.store = std::make_unique<TProfileStore>(path, MakeUserSuffix(logon));
            read.failure = read.store->Load(&rest);
            read.firstRow = FirstRow(read.store->LastIndex(), read.store->Configs().Count());
            read.complete = complete_;
            first_.set_value(std::move(read));
        } catch (...) {
            first_.set_exception(std::current_exception());
            done.set_value();
            return;
        }
        // The rest of the profiles, beside the first paint. A failure here (out of memory) ends
        // the program as it would on the main thread.
        if (rest) rest();
        // The read's hold on the store ends before anyone may save it.
        rest = nullptr;
        done.set_value();
    });
}

TStoreReader::~TStoreReader() {
    thread_.join();
}

TStoreRead TStoreReader::Take() {
    return taken_.get();
}

TProfileGate::TProfileGate(TStoreRead&& read)
    : store_(std::move(read.store)), complete_(std::move(read.complete)) {}

TProfileGate& TProfileGate::operator=(TProfileGate&& other) noexcept {
    Wait();
    store_ = std::move(other.store_);
    complete_ = std::move(other.complete_);
    return *this;
}

TProfileGate::~TProfileGate() {
    Wait();
}

void TProfileGate::Wait() {
    if (complete_.valid()) complete_.wait();
}

TProfileStore& TProfileGate::Store() {
    Wait();
    return *store_;
}

} // namespace vfe
