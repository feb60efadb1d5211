#pragma once

namespace zavrin::domain {

// A capture source. The capture controller owns the current source through this interface;
// packets are not pulled through it but from the concrete source's own pop operation.
class Source {
public:
    // Deleting a source through this interface leaves no thread of it running.
    virtual ~Source() = default;

    // Begins producing packets; does nothing on a running source.
    virtual void start() = 0;
    // Stops producing packets; returns when the source is quiet.
    virtual void stop() = 0;
    // True between start and stop (for a driver, until a failure ends its thread).
    virtual bool running() const = 0;
    // The source is ready to be recorded; a capture is refused while this is false.
    virtual bool connected() const = 0;
    // True only for the synthetic source.
    virtual bool is_synthetic() const = 0;

protected:
    Source() = default;
    Source(const Source&) = default;
    Source& operator=(const Source&) = default;
};

}  // namespace zavrin::domain
