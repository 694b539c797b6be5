#pragma once

// GPU compute: a device, its command queues, kernels compiled at run time from
// their source text, GPU-only buffers, and command buffers that carry compute
// dispatches. Shaped like the compute half of the system's GPU interface; here
// it runs on OpenCL (on PoCL's CPU device when the machine has no GPU).
//
// Kernel sources are OpenCL C. Every object may be used from any thread; a
// command buffer and its encoder belong to the thread that fills them.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::gpu {

struct Error {
    std::string domain;  // "GpuCompute"
    int code = 0;
    std::string message;
};

enum class DeviceType { gpu, cpu, accelerator, other };

struct Size {
    std::size_t width = 1;
    std::size_t height = 1;
    std::size_t depth = 1;
};

struct CompileOptions {
    // Relaxed floating point (the default): fast sine, cosine and friends.
    bool fastMathEnabled = true;
    // Defined before the source is compiled, as -D<name>=<value>.
    std::vector<std::pair<std::string, std::string>> preprocessorMacros;
};

class Device;
class CommandQueue;
class ComputeCommandEncoder;

class Buffer {
public:
    virtual ~Buffer() = default;
    virtual std::size_t length() const = 0;
};

class Function {
public:
    virtual ~Function() = default;
    virtual const std::string& name() const = 0;
};

class Library {
public:
    virtual ~Library() = default;
    // The kernel of that name, or nothing.
    virtual std::shared_ptr<Function> newFunction(const std::string& name) const = 0;
};

class ComputePipelineState {
public:
    virtual ~ComputePipelineState() = default;
    // The number of threads the device runs in lock step: threadgroup widths
    // should be a multiple of it.
    virtual std::size_t threadExecutionWidth() const = 0;
    virtual std::size_t maxTotalThreadsPerThreadgroup() const = 0;
};

enum class CommandBufferStatus { notEnqueued, committed, completed, error };

class CommandBuffer {
public:
    virtual ~CommandBuffer() = default;
    // An encoder for compute work, or nothing while another is still open or
    // after the buffer was committed.
    virtual std::shared_ptr<ComputeCommandEncoder> computeCommandEncoder() = 0;
    // Hands the encoded work to the device. A buffer that cannot be enqueued
    // ends in status error at once.
    virtual void commit() = 0;
    // Blocks until the work committed has finished (at once when nothing was).
    virtual void waitUntilCompleted() = 0;
    virtual CommandBufferStatus status() const = 0;
    // Why the status is error.
    virtual std::optional<Error> error() const = 0;
};

class ComputeCommandEncoder {
public:
    virtual ~ComputeCommandEncoder() = default;
    virtual void setComputePipelineState(std::shared_ptr<ComputePipelineState> state) = 0;
    // Binds a buffer to the kernel argument at the index.
    virtual void setBuffer(std::shared_ptr<Buffer> buffer, std::size_t offset, std::size_t index) = 0;
    // One dispatch of the current pipeline over a grid of threads.
    virtual void dispatchThreads(Size threadsPerGrid, Size threadsPerThreadgroup) = 0;
    virtual void endEncoding() = 0;
};

class CommandQueue {
public:
    virtual ~CommandQueue() = default;
    // A new, empty command buffer, or nothing.
    virtual std::shared_ptr<CommandBuffer> commandBuffer() = 0;
};

// How many worker threads the system's CPU device runs on a host with that
// many processors: a quarter of them, at least one. They are part of a full
// test's load, beside the CPU workers.
unsigned cpuDeviceThreadCount(unsigned processors);

class Device {
public:
    virtual ~Device() = default;

    // The system's compute device: the first GPU of any OpenCL platform, else
    // the first platform's default device; nothing without one. Found once per
    // process; every call returns the same device. The implementations are
    // loaded on a thread of the user-interactive class (Platform/ThreadPriority.h)
    // named as the caller's, so the worker threads of a CPU device are GPU
    // load threads with that name; a CPU device runs cpuDeviceThreadCount()
    // of them (its compute units) unless POCL_MAX_PTHREAD_COUNT was set before.
    static std::shared_ptr<Device> systemDefault();

    virtual const std::string& name() const = 0;
    virtual DeviceType type() const = 0;
    // Parallel compute units (cores on a CPU device).
    virtual unsigned computeUnits() const = 0;

    // A new in-order queue, or nothing.
    virtual std::shared_ptr<CommandQueue> newCommandQueue() = 0;
    // Compiles a kernel source text, or gives nothing and the compiler's
    // message in the error.
    virtual std::shared_ptr<Library> newLibrary(const std::string& source, const CompileOptions& options,
                                                Error* error) = 0;
    virtual std::shared_ptr<ComputePipelineState> newComputePipelineState(const Function& function, Error* error) = 0;
    // A buffer in GPU-only memory, filled with zeros; nothing when refused.
    virtual std::shared_ptr<Buffer> newBuffer(std::size_t length) = 0;
};

}  // namespace platform::gpu
