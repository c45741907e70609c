/*
 * Provides the VST3 editor view for an embedded X11 window. It wraps an editor API and passes the
 * owner's editor link through, except that resize requests go to the host's frame. The host sets
 * the frame, then attached opens the editor. That only happens once the frame yields a run loop,
 * on which a timer and, when there is one, the editor's descriptor are registered; both drive
 * idle. removed or the last release closes it again. The two callback objects share the view's
 * reference count, so while the run loop holds either one, the view stays alive.
 */
#include "framework/vst3/view.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace mpc {

using namespace vst3;

namespace {

// Matches only Interface's own ID, not FUnknown's. `self` has already been converted to
// Interface*, so the stored pointer is the right base for a class with several bases.
template <typename Interface>
bool answerAs(const char* interfaceId, Interface* self, void** object) {
    if (!sameUid(interfaceId, Interface::iid)) return false;
    self->addRef();
    *object = self;
    return true;
}

// A callback object's answer: itself as FUnknown or its one interface.
template <typename Interface>
Result answerOnly(Interface* self, const char* interfaceId, void** object) {
    if (object == nullptr) return kInvalidArgument;
    *object = nullptr;
    if (interfaceId == nullptr) return kNoInterface;
    if (!sameUid(interfaceId, FUnknown::iid) && !sameUid(interfaceId, Interface::iid))
        return kNoInterface;
    self->addRef();
    *object = self;
    return kResultOk;
}

class View;

// The run loop's two callbacks are objects of their own with their own
// interface IDs; both count references on the view.
class TimerHandler final : public ITimerHandler {
public:
    // Holds the view by reference and keeps no count of its own; addRef and release go to the
    // view.
    explicit TimerHandler(View& owner) : view(owner) {}
    Result queryInterface(const char* interfaceId, void** object) override;
    uint32_t addRef() override;
    uint32_t release() override;
    void onTimer() override;
    View& view;
};

class EventHandler final : public IEventHandler {
public:
    explicit EventHandler(View& owner) : view(owner) {}
    Result queryInterface(const char* interfaceId, void** object) override;
    uint32_t addRef() override;
    uint32_t release() override;
    void onFDIsSet(int) override;
    View& view;
};

class View final : public IPlugView, public IPlugViewContentScaleSupport {
public:
    View(const mpc_editor_api& editorApi, const mpc_editor_link& ownerLink, FUnknown* ownerObject)
        : api(editorApi), forward(ownerLink), owner(ownerObject) {
        owner->addRef();
        // Copies the owner's link, then points its context at the view. Each trampoline recovers
        // the View and calls the owner's function with the owner's own context. request_resize
        // alone is redirected, to requestResize.
        link = forward;
        link.context = this;
        link.get_value = [](void* c, int32_t i) { return of(c).forward.get_value(of(c).ctx(), i); };
        link.begin_edit = [](void* c, int32_t i) { of(c).forward.begin_edit(of(c).ctx(), i); };
        link.set_value = [](void* c, int32_t i, float v) {
            of(c).forward.set_value(of(c).ctx(), i, v);
        };
        link.end_edit = [](void* c, int32_t i) { of(c).forward.end_edit(of(c).ctx(), i); };
        link.get_program = [](void* c) { return of(c).forward.get_program(of(c).ctx()); };
        link.set_program = [](void* c, int32_t p) { of(c).forward.set_program(of(c).ctx(), p); };
        link.read_display = [](void* c, float* values, int32_t capacity) {
            return of(c).forward.read_display(of(c).ctx(), values, capacity);
        };
        link.request_resize = [](void* c, uint32_t w, uint32_t h) {
            return of(c).requestResize(w, h);
        };
    }
    ~View() {
        // Closes the editor before the owner's reference is dropped.
        close();
        owner->release();
    }

    // ---------------------------------------------------------- FUnknown
    Result queryInterface(const char* interfaceId, void** object) override {
        if (object == nullptr) return kInvalidArgument;
        *object = nullptr;
        if (interfaceId == nullptr) return kNoInterface;
        // FUnknown is answered through the IPlugView base, so both IDs give the same pointer.
        if (sameUid(interfaceId, FUnknown::iid) || sameUid(interfaceId, IPlugView::iid)) {
            addRef();
            *object = static_cast<IPlugView*>(this);
            return kResultOk;
        }
        return answerAs<IPlugViewContentScaleSupport>(interfaceId, this, object) ? kResultOk
                                                                                 : kNoInterface;
    }
    // Starts at 1 for the creator. Release uses acq_rel, so the thread that deletes sees the
    // writes made before every other release.
    uint32_t addRef() override { return references.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t release() override {
        const uint32_t left = references.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

    // --------------------------------------------------------- IPlugView
    // [main-thread]
    Result isPlatformTypeSupported(const char* type) override {
        return x11(type) ? kResultTrue : kResultFalse;
    }
    // [main-thread] Opens the editor in `parent`; refused without the
    // host's run loop, which alone can keep it drawn.
    Result attached(void* parent, const char* type) override {
        // Bad arguments are kInvalidArgument; an open editor, no frame or no run loop is
        // kResultFalse.
        if (parent == nullptr || !x11(type)) return kInvalidArgument;
        if (editor != nullptr) return kResultFalse;
        // A successful query returns the run loop with a reference, which releaseRunLoop gives
        // back.
        if (frame == nullptr ||
            frame->queryInterface(IRunLoop::iid.bytes, reinterpret_cast<void**>(&runLoop)) !=
                kResultOk ||
            runLoop == nullptr) {
            runLoop = nullptr;
            return kResultFalse;
        }
        // The parent is passed as the X11 window number, and the current scale is passed too.
        editor = api.open(&link, reinterpret_cast<unsigned long>(parent), scale);
        if (editor == nullptr) {
            releaseRunLoop();
            return kResultFalse;
        }
        // Applies a size that onSize stored before the editor existed, but only when it is
        // positive both ways.
        if (hostSize.right > hostSize.left && hostSize.bottom > hostSize.top)
            api.set_size(editor, static_cast<uint32_t>(hostSize.right - hostSize.left),
                         static_cast<uint32_t>(hostSize.bottom - hostSize.top));
        const int fd = api.connection_fd(editor);
        // The descriptor is optional: with a negative fd only the timer drives idle. The flags
        // record what must be unregistered.
        if (fd >= 0 && runLoop->registerEventHandler(&events, fd) == kResultOk) eventsOn = true;
        // Attach still succeeds when timer registration fails.
        if (runLoop->registerTimer(&timer, kEditorTimerMilliseconds) == kResultOk) timerOn = true;
        return kResultOk;
    }
    // [main-thread]
    Result removed() override {
        if (editor == nullptr) return kResultFalse;
        close();
        return kResultOk;
    }
    // The editor reads its own window's input.
    Result onWheel(float) override { return kResultFalse; }
    Result onKeyDown(char16_t, int16_t, int16_t) override { return kResultFalse; }
    Result onKeyUp(char16_t, int16_t, int16_t) override { return kResultFalse; }
    // [main-thread]
    Result getSize(ViewRect* size) override {
        if (size == nullptr) return kInvalidArgument;
        uint32_t width = 0, height = 0;
        if (editor != nullptr)
            api.get_size(editor, &width, &height);
        else
            api.default_size(scale, &width, &height);
        *size = ViewRect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
        return kResultOk;
    }
    // [main-thread] The host's new size, after checkSizeConstraint.
    Result onSize(ViewRect* newSize) override {
        if (newSize == nullptr) return kInvalidArgument;
        // Stored even with no editor, so attached can apply it later.
        hostSize = *newSize;
        const int32_t width = newSize->right - newSize->left;
        const int32_t height = newSize->bottom - newSize->top;
        if (editor != nullptr && width > 0 && height > 0)
            api.set_size(editor, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
        return kResultOk;
    }
    Result onFocus(TBool) override { return kResultOk; }
    // [main-thread] Not referenced: the host keeps its frame while the view lives.
    Result setFrame(IPlugFrame* newFrame) override {
        frame = newFrame;
        return kResultOk;
    }
    Result canResize() override { return kResultTrue; }
    // [main-thread] The nearest size the editor takes, aspect kept.
    Result checkSizeConstraint(ViewRect* rect) override {
        if (rect == nullptr) return kInvalidArgument;
        // Each side is clamped to at least 1 before constraining; an empty rect enters as 1×1.
        // left and top stay, right and bottom move. The answer is always kResultTrue.
        uint32_t width = static_cast<uint32_t>(std::max(rect->right - rect->left, 1));
        uint32_t height = static_cast<uint32_t>(std::max(rect->bottom - rect->top, 1));
        api.constrain_size(scale, &width, &height);
        rect->right = rect->left + static_cast<int32_t>(width);
        rect->bottom = rect->top + static_cast<int32_t>(height);
        return kResultTrue;
    }

    // --------------------------------------- IPlugViewContentScaleSupport
    // [main-thread]
    Result setContentScaleFactor(float factor) override {
        // The negated range test also refuses NaN. For example, 0.2 returns kResultFalse and
        // leaves the scale unchanged.
        if (!(factor >= 0.25f && factor <= 8.0f)) return kResultFalse;
        scale = factor;
        if (editor != nullptr) api.set_scale(editor, scale);
        return kResultOk;
    }

    // [main-thread] From the run loop.
    void idle() {
        if (editor != nullptr) api.idle(editor);
    }

private:
    static View& of(void* context) { return *static_cast<View*>(context); }
    void* ctx() const { return forward.context; }
    static bool x11(const char* type) {
        return type != nullptr && std::strcmp(type, kPlatformTypeX11EmbedWindowId) == 0;
    }

    int32_t requestResize(uint32_t width, uint32_t height) {
        // Returns 1 only when the frame accepts the new rect; with no frame or no editor it
        // returns 0.
        if (frame == nullptr || editor == nullptr) return 0;
        ViewRect rect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
        return frame->resizeView(this, &rect) == kResultOk ? 1 : 0;
    }

    void releaseRunLoop() {
        // Unregisters before releasing the run loop. The cleared pointer makes a second call do
        // nothing.
        if (runLoop == nullptr) return;
        if (eventsOn) runLoop->unregisterEventHandler(&events);
        if (timerOn) runLoop->unregisterTimer(&timer);
        eventsOn = timerOn = false;
        runLoop->release();
        runLoop = nullptr;
    }

    void close() {
        // The run loop goes first, so no idle can reach an editor that is already closed; calling
        // this twice is harmless.
        releaseRunLoop();
        if (editor != nullptr) api.close(editor);
        editor = nullptr;
    }

    std::atomic<uint32_t> references{1};
    const mpc_editor_api& api;
    const mpc_editor_link forward;  // the owner's
    // Used only when opening the editor; forward keeps the owner's context for the trampolines.
    mpc_editor_link link{};         // the editor's: the owner's, resizing through the frame
    FUnknown* owner;
    IPlugFrame* frame = nullptr;
    IRunLoop* runLoop = nullptr;
    TimerHandler timer{*this};
    EventHandler events{*this};
    bool timerOn = false;
    bool eventsOn = false;
    mpc_editor* editor = nullptr;
    double scale = 1.0;
    // Zero size means the host has not sized the view yet.
    ViewRect hostSize{0, 0, 0, 0};
};

Result TimerHandler::queryInterface(const char* interfaceId, void** object) {
    return answerOnly(this, interfaceId, object);
}
// Counts on the view itself, so a registered handler keeps the view alive.
uint32_t TimerHandler::addRef() { return view.addRef(); }
uint32_t TimerHandler::release() { return view.release(); }
void TimerHandler::onTimer() { view.idle(); }

Result EventHandler::queryInterface(const char* interfaceId, void** object) {
    return answerOnly(this, interfaceId, object);
}
uint32_t EventHandler::addRef() { return view.addRef(); }
uint32_t EventHandler::release() { return view.release(); }
// The descriptor number is ignored: readiness, like the timer, just calls idle.
void EventHandler::onFDIsSet(int) { view.idle(); }

}  // namespace

IPlugView* makeEditorView(const mpc_editor_api& api, const mpc_editor_link& link, FUnknown* owner) {
    // Returns null when allocation fails; otherwise the caller owns the initial reference.
    return new (std::nothrow) View(api, link, owner);
}

}  // namespace mpc
