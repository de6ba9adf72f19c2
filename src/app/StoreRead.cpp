// The store's read at start.
#include "app/StoreRead.h"

#include <chrono>

#include "profiles/ProfileStore.h"

namespace vfe {

TStoreReader::TStoreReader(std::string storePath, std::optional<std::string> logonName)
    : taken_(first_.get_future()) {
    std::promise<void> done;
    complete_ = done.get_future().share();
    thread_ = std::thread([this, path = std::move(storePath), logon = std::move(logonName),
                           done = std::move(done)]() mutable {
        std::function<void()> rest;
        TProfileStore* store = nullptr;
        try {
            TStoreRead read;
            read.store = std::make_unique<TProfileStore>(path, MakeUserSuffix(logon));
            read.early = std::make_unique<TStoreEarly>();
            read.failure = read.store->Load(&rest, read.early.get());
            if (rest) {
                read.firstRow = read.early->row;
            } else {
                read.early.reset();
                read.firstRow = FirstRow(read.store->LastIndex(), read.store->Configs().Count());
            }
            read.complete = complete_;
            store = read.store.get();
            first_.set_value(std::move(read));
        } catch (...) {
            first_.set_exception(std::current_exception());
            End(done);
            return;
        }
        // The records and the rest of the profiles, beside the first paint. A failure here (out
        // of memory) ends the program as it would on the main thread.
        if (rest) {
            rest();
            // The records were made just now; the window takes them as the store holds them.
            store->MarkUnchanged();
        }
        // The read's hold on the store ends before anyone may save it.
        rest = nullptr;
        End(done);
    });
}

TStoreReader::~TStoreReader() {
    thread_.join();
}

TStoreRead TStoreReader::Take() {
    return taken_.get();
}

void TStoreReader::End(std::promise<void>& done) {
    std::function<void()> call;
    {
        std::lock_guard<std::mutex> lock(doneMutex_);
        ended_ = true;
        call = std::move(done_);
    }
    // Before the promise: whoever waits for the read outlives this call.
    if (call) call();
    done.set_value();
}

void TStoreReader::WhenComplete(std::function<void()> done) {
    {
        std::lock_guard<std::mutex> lock(doneMutex_);
        if (!ended_) {
            done_ = std::move(done);
            return;
        }
    }
    done();
}

TProfileGate::TProfileGate(TStoreRead&& read)
    : store_(std::move(read.store)), early_(std::move(read.early)),
      complete_(std::move(read.complete)), whole_(!early_) {}

TProfileGate& TProfileGate::operator=(TProfileGate&& other) noexcept {
    Wait();
    store_ = std::move(other.store_);
    early_ = std::move(other.early_);
    complete_ = std::move(other.complete_);
    whole_ = other.whole_;
    onWhole_ = std::move(other.onWhole_);
    return *this;
}

void TProfileGate::MarkUnchanged() {
    if (!complete_.valid() ||
        complete_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        store_->MarkUnchanged();
}

TProfileGate::~TProfileGate() {
    Wait();
}

void TProfileGate::Wait() {
    if (complete_.valid()) complete_.wait();
}

TProfileStore& TProfileGate::Store() {
    Wait();
    if (!whole_) {
        whole_ = true;
        if (std::function<void()> whole = std::move(onWhole_)) whole();
    }
    return *store_;
}

} // namespace vfe
