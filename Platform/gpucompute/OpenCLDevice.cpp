// GPU compute on OpenCL 1.2.
//
// A device owns one context. A pipeline state is a built program and the name
// of its kernel; since an OpenCL kernel object keeps its arguments, each
// command queue makes its own kernel object per pipeline and sets the
// arguments under the queue's lock right before it enqueues, so queues never
// share argument state. A command buffer records its dispatches and enqueues
// them all at commit; its last event tells when the work has finished.

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "Platform/GpuCompute.h"
#include "Platform/ThreadPriority.h"

namespace platform::gpu {
namespace {

constexpr const char* errorDomain = "GpuCompute";

// compileFailed covers creating the program as well as building it, and enqueueFailed also covers
// a commit with an open encoder or an invalid encoding.
enum ErrorCode {
    compileFailed = 1,
    functionMissing = 2,
    pipelineFailed = 3,
    enqueueFailed = 4,
    executionFailed = 5,
    invalidOptions = 6,
};

// The message is taken by value and moved into the caller's Error; a null pointer means the caller
// does not want the details.
void setError(Error* error, int code, std::string message)
{
    if (error != nullptr) {
        *error = Error{errorDomain, code, std::move(message)};
    }
}

// For example, a status of -5 from clFinish reads "clFinish failed (-5)".
std::string callFailed(const char* call, cl_int status)
{
    return std::string(call) + " failed (" + std::to_string(status) + ")";
}

// Asks for the size first, then for the text. The reported size counts the terminating NUL, so
// "abc" comes back as 4 bytes and is trimmed to 3. A failed query gives an empty string.
std::string deviceString(cl_device_id device, cl_device_info what)
{
    std::size_t size = 0;
    if (clGetDeviceInfo(device, what, 0, nullptr, &size) != CL_SUCCESS || size == 0) {
        return {};
    }
    std::string text(size, '\0');
    if (clGetDeviceInfo(device, what, size, text.data(), nullptr) != CL_SUCCESS) {
        return {};
    }
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    return text;
}

class ClDevice;

// Takes over the caller's reference to the memory object and releases it at the end; memory() only
// lends the handle.
class ClBuffer final : public Buffer {
public:
    ClBuffer(cl_mem memory, std::size_t length)
        : memory_(memory)
        , length_(length)
    {}
    ~ClBuffer() override { clReleaseMemObject(memory_); }
    std::size_t length() const override { return length_; }
    cl_mem memory() const { return memory_; }

private:
    cl_mem memory_;
    std::size_t length_;
};

class ClFunction final : public Function {
public:
    ClFunction(cl_program program, std::string name)
        : program_(program)
        , name_(std::move(name))
    {
        // The function takes a reference of its own, so it stays usable after the library it came
        // from is gone.
        clRetainProgram(program_);
    }
    ~ClFunction() override { clReleaseProgram(program_); }
    const std::string& name() const override { return name_; }
    cl_program program() const { return program_; }

private:
    cl_program program_;
    std::string name_;
};

// Unlike ClFunction, it does not retain the program: it takes over the reference that newLibrary
// got when it created the program.
class ClLibrary final : public Library {
public:
    explicit ClLibrary(cl_program program)
        : program_(program)
    {}
    ~ClLibrary() override { clReleaseProgram(program_); }

    std::shared_ptr<Function> newFunction(const std::string& name) const override
    {
        cl_int status = CL_SUCCESS;
        // The kernel is made only to learn whether the program has one of that name; a function
        // holds just the program and the name, and nullptr tells the caller there is none.
        cl_kernel probe = clCreateKernel(program_, name.c_str(), &status);
        if (status != CL_SUCCESS || probe == nullptr) {
            return nullptr;
        }
        clReleaseKernel(probe);
        return std::make_shared<ClFunction>(program_, name);
    }

private:
    cl_program program_;
};

class ClPipelineState final : public ComputePipelineState {
public:
    ClPipelineState(cl_program program, std::string kernelName, std::size_t width, std::size_t maxThreads)
        : program_(program)
        , kernelName_(std::move(kernelName))
        , width_(width)
        , maxThreads_(maxThreads)
    {
        clRetainProgram(program_);
    }
    ~ClPipelineState() override { clReleaseProgram(program_); }

    std::size_t threadExecutionWidth() const override { return width_; }
    std::size_t maxTotalThreadsPerThreadgroup() const override { return maxThreads_; }

    // Each call makes a separate kernel object that the caller must release. A queue calls this
    // through kernelFor and keeps the result, so its arguments are not seen by other queues.
    cl_kernel newKernel() const
    {
        cl_int status = CL_SUCCESS;
        cl_kernel kernel = clCreateKernel(program_, kernelName_.c_str(), &status);
        return status == CL_SUCCESS ? kernel : nullptr;
    }

private:
    cl_program program_;
    std::string kernelName_;
    std::size_t width_;
    std::size_t maxThreads_;
};

// Ties a buffer to the kernel argument at this index; the shared pointer keeps the memory object
// valid until enqueue has passed it to the kernel.
struct BufferBinding {
    std::shared_ptr<ClBuffer> buffer;
    std::size_t index = 0;
};

// A snapshot of the encoder's state at one dispatchThreads call, so later changes of pipeline or
// bindings do not reach it.
struct Dispatch {
    std::shared_ptr<ClPipelineState> pipeline;
    std::vector<BufferBinding> bindings;
    Size grid;
    Size threadgroup;
};

// Must be owned by a shared_ptr, because commandBuffer() hands each command buffer a share of the
// queue. The queue therefore outlives its command buffers.
class ClCommandQueue final : public CommandQueue, public std::enable_shared_from_this<ClCommandQueue> {
public:
    explicit ClCommandQueue(cl_command_queue queue)
        : queue_(queue)
    {}
    ~ClCommandQueue() override
    {
        // The map holds plain kernel handles, which nothing else releases. Its pipelines, and with
        // them their program references, go only after this body has run.
        for (auto& [pipeline, entry] : kernels_) {
            clReleaseKernel(entry.kernel);
        }
        clReleaseCommandQueue(queue_);
    }

    std::shared_ptr<CommandBuffer> commandBuffer() override;

    // Enqueues the dispatches in order; on success the event of the last one
    // (the caller releases it), else nothing and the error.
    cl_event enqueue(const std::vector<Dispatch>& dispatches, Error& error)
    {
        // Held over the whole list: a cached kernel's arguments must not change between
        // clSetKernelArg and the enqueue that captures them, and the dispatches of two command
        // buffers must not interleave.
        std::lock_guard lock(mutex_);
        cl_event last = nullptr;
        for (const Dispatch& dispatch : dispatches) {
            cl_kernel kernel = kernelFor(dispatch.pipeline);
            if (kernel == nullptr) {
                error = Error{errorDomain, enqueueFailed, "no kernel object for the pipeline"};
                break;
            }
            cl_int status = CL_SUCCESS;
            for (const BufferBinding& binding : dispatch.bindings) {
                cl_mem memory = binding.buffer->memory();
                status = clSetKernelArg(kernel, static_cast<cl_uint>(binding.index), sizeof(cl_mem), &memory);
                // This leaves only the inner loop; the status is tested again below to end the
                // outer one.
                if (status != CL_SUCCESS) {
                    break;
                }
            }
            if (status != CL_SUCCESS) {
                error = Error{errorDomain, enqueueFailed, callFailed("clSetKernelArg", status)};
                break;
            }
            const std::size_t global[3] = {dispatch.grid.width, dispatch.grid.height, dispatch.grid.depth};
            // The group sizes are tested for zero before any remainder is taken. A width of 96 in
            // groups of 32 is 3 whole groups and keeps the size; a width of 100 leaves 4 over, so
            // null is passed instead.
            const std::size_t local[3] = {dispatch.threadgroup.width, dispatch.threadgroup.height,
                                          dispatch.threadgroup.depth};
            // OpenCL 1.2 needs the grid to be a whole number of groups; when it
            // is not, the implementation picks the group size.
            const bool uniform = local[0] > 0 && local[1] > 0 && local[2] > 0 && global[0] % local[0] == 0 &&
                                 global[1] % local[1] == 0 && global[2] % local[2] == 0;
            cl_event event = nullptr;
            status = clEnqueueNDRangeKernel(queue_, kernel, 3, nullptr, global, uniform ? local : nullptr, 0, nullptr,
                                            &event);
            if (status != CL_SUCCESS) {
                error = Error{errorDomain, enqueueFailed, callFailed("clEnqueueNDRangeKernel", status)};
                break;
            }
            // Only the newest event is needed, since the queue runs its commands in order.
            // Releasing an older one drops the reference without affecting its command.
            if (last != nullptr) {
                clReleaseEvent(last);
            }
            last = event;
        }
        // Submits the commands to the device now, so the work can start before anyone waits for
        // it.
        clFlush(queue_);
        // A non-empty message is the sign of failure, so the caller must pass in an empty Error.
        // If the second of three dispatches fails, the first is waited for, the third is never
        // enqueued, and null is returned.
        if (!error.message.empty() && last != nullptr) {
            // Work already enqueued runs to its end before the buffer reports.
            clWaitForEvents(1, &last);
            clReleaseEvent(last);
            last = nullptr;
        }
        return last;
    }

private:
    struct KernelEntry {
        std::shared_ptr<ClPipelineState> pipeline;  // keeps the key alive
        cl_kernel kernel = nullptr;
    };

    // Call with mutex_ held, as enqueue does. The first use of a pipeline creates its kernel and
    // later ones reuse it; a failed creation is not stored, so the next dispatch tries again.
    cl_kernel kernelFor(const std::shared_ptr<ClPipelineState>& pipeline)
    {
        auto found = kernels_.find(pipeline.get());
        if (found != kernels_.end()) {
            return found->second.kernel;
        }
        cl_kernel kernel = pipeline->newKernel();
        if (kernel != nullptr) {
            // The entry's share of the pipeline stops a new pipeline from appearing at the same
            // address and finding the old kernel. It also means a pipeline lives as long as any
            // queue that has used it.
            kernels_.emplace(pipeline.get(), KernelEntry{pipeline, kernel});
        }
        return kernel;
    }

    cl_command_queue queue_;
    std::mutex mutex_;
    std::map<const ClPipelineState*, KernelEntry> kernels_;
};

class ClCommandBuffer;

// Gathers dispatches privately and passes them to its command buffer in endEncoding(). Until that
// call the buffer counts the encoder as open, and committing it is an error. A mistake sets
// invalid_, which is never cleared and makes the commit fail.
class ClComputeCommandEncoder final : public ComputeCommandEncoder {
public:
    explicit ClComputeCommandEncoder(std::shared_ptr<ClCommandBuffer> owner)
        : owner_(std::move(owner))
    {}

    void setComputePipelineState(std::shared_ptr<ComputePipelineState> state) override
    {
        // A null state, or one from another implementation, becomes null here and is caught by the
        // next dispatchThreads.
        pipeline_ = std::dynamic_pointer_cast<ClPipelineState>(std::move(state));
    }
    void setBuffer(std::shared_ptr<Buffer> buffer, std::size_t offset, std::size_t index) override
    {
        auto clBuffer = std::dynamic_pointer_cast<ClBuffer>(std::move(buffer));
        if (clBuffer == nullptr || offset != 0) {
            invalid_ = true;  // only whole buffers are bound here
            return;
        }
        // A new buffer replaces the one bound at the same index. Bindings otherwise stay for later
        // dispatches, even after a change of pipeline; an index the new kernel lacks makes
        // clSetKernelArg, and so the commit, fail.
        std::erase_if(bindings_, [index](const BufferBinding& binding) { return binding.index == index; });
        bindings_.push_back(BufferBinding{std::move(clBuffer), index});
    }
    void dispatchThreads(Size threadsPerGrid, Size threadsPerThreadgroup) override;
    void endEncoding() override;

private:
    std::shared_ptr<ClCommandBuffer> owner_;
    std::shared_ptr<ClPipelineState> pipeline_;
    std::vector<BufferBinding> bindings_;
    std::vector<Dispatch> dispatches_;
    bool invalid_ = false;
    bool ended_ = false;
};

// Moves from notEnqueued to committed and then to completed or error, never back. Recording is
// possible only in the first state, so a buffer is used once. It must be owned by a shared_ptr,
// since its encoders share it.
class ClCommandBuffer final : public CommandBuffer, public std::enable_shared_from_this<ClCommandBuffer> {
public:
    explicit ClCommandBuffer(std::shared_ptr<ClCommandQueue> queue)
        : queue_(std::move(queue))
    {}
    ~ClCommandBuffer() override
    {
        // Dropping a committed buffer blocks until its work has ended. The event is null if
        // nothing was committed, the list was empty or the enqueue failed.
        if (event_ != nullptr) {
            clWaitForEvents(1, &event_);
            clReleaseEvent(event_);
        }
    }

    std::shared_ptr<ComputeCommandEncoder> computeCommandEncoder() override
    {
        std::lock_guard lock(mutex_);
        // One encoder at a time, but several may follow one another before the commit; their
        // dispatches are joined in the order in which the encoders end.
        if (encoderOpen_ || status_ != CommandBufferStatus::notEnqueued) {
            return nullptr;
        }
        encoderOpen_ = true;
        return std::make_shared<ClComputeCommandEncoder>(shared_from_this());
    }

    void commit() override
    {
        std::vector<Dispatch> dispatches;
        {
            std::lock_guard lock(mutex_);
            // A second commit does nothing, so the recorded work cannot be enqueued twice.
            if (status_ != CommandBufferStatus::notEnqueued) {
                return;
            }
            // Either mistake fails the buffer as a whole: nothing it recorded is enqueued,
            // including dispatches that were valid by themselves.
            if (encoderOpen_ || invalid_) {
                status_ = CommandBufferStatus::error;
                error_ = Error{errorDomain, enqueueFailed,
                               encoderOpen_ ? "committed with an encoder still open" : "invalid encoding"};
                return;
            }
            dispatches = std::move(dispatches_);
            status_ = CommandBufferStatus::committed;
        }
        Error error;
        // An empty list skips the queue. With no error and no event, the buffer is then completed
        // at once.
        cl_event event = dispatches.empty() ? nullptr : queue_->enqueue(dispatches, error);
        std::lock_guard lock(mutex_);
        if (!error.message.empty()) {
            status_ = CommandBufferStatus::error;
            error_ = std::move(error);
        } else if (event == nullptr) {
            status_ = CommandBufferStatus::completed;
        }
        event_ = event;
    }

    // After a commit that enqueued work, this is where the status becomes completed or error;
    // status() does not ask OpenCL itself. It returns at once for a buffer that is uncommitted or
    // already settled.
    void waitUntilCompleted() override
    {
        cl_event event = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (status_ != CommandBufferStatus::committed) {
                return;
            }
            event = event_;
            // The extra reference belongs to this call, which can then wait without the lock and
            // release it below, while status() stays free to answer.
            clRetainEvent(event);
        }
        cl_int execution = CL_COMPLETE;
        const cl_int waited = clWaitForEvents(1, &event);
        clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof execution, &execution, nullptr);
        clReleaseEvent(event);
        std::lock_guard lock(mutex_);
        // Two threads may wait together; the first to get the lock settles the result and the
        // other leaves it alone.
        if (status_ != CommandBufferStatus::committed) {
            return;
        }
        // A negative execution status means the command ended abnormally. The wait's own status
        // takes precedence in the message: with -14 from the wait and -5 from the event, the error
        // reads "kernel execution failed (-14)".
        if (waited != CL_SUCCESS || execution < 0) {
            status_ = CommandBufferStatus::error;
            error_ = Error{errorDomain, executionFailed,
                           callFailed("kernel execution", waited != CL_SUCCESS ? waited : execution)};
        } else {
            status_ = CommandBufferStatus::completed;
        }
    }

    CommandBufferStatus status() const override
    {
        std::lock_guard lock(mutex_);
        return status_;
    }

    std::optional<Error> error() const override
    {
        std::lock_guard lock(mutex_);
        return error_;
    }

    // From the encoder at its end.
    void finishEncoding(std::vector<Dispatch> dispatches, bool invalid)
    {
        std::lock_guard lock(mutex_);
        encoderOpen_ = false;
        // One invalid encoder spoils the buffer for good; a later valid one does not clear the
        // flag.
        invalid_ = invalid_ || invalid;
        for (auto& dispatch : dispatches) {
            dispatches_.push_back(std::move(dispatch));
        }
    }

private:
    std::shared_ptr<ClCommandQueue> queue_;
    // Guards the fields below it; mutable because the const getters status() and error() lock it
    // too.
    mutable std::mutex mutex_;
    CommandBufferStatus status_ = CommandBufferStatus::notEnqueued;
    std::optional<Error> error_;
    std::vector<Dispatch> dispatches_;
    bool encoderOpen_ = false;
    bool invalid_ = false;
    // The buffer's own reference to the last dispatch's event, released in the destructor.
    cl_event event_ = nullptr;
};

void ClComputeCommandEncoder::dispatchThreads(Size threadsPerGrid, Size threadsPerThreadgroup)
{
    if (ended_) {
        return;
    }
    // A grid with a zero side is rejected, so a flat grid must give 1 for its unused sides. A zero
    // threadgroup is accepted: enqueue then leaves the group size to OpenCL.
    if (pipeline_ == nullptr || threadsPerGrid.width == 0 || threadsPerGrid.height == 0 || threadsPerGrid.depth == 0) {
        invalid_ = true;
        return;
    }
    dispatches_.push_back(Dispatch{pipeline_, bindings_, threadsPerGrid, threadsPerThreadgroup});
}

void ClComputeCommandEncoder::endEncoding()
{
    // Ending twice is harmless: the moved-out list is not handed over again.
    if (ended_) {
        return;
    }
    ended_ = true;
    owner_->finishEncoding(std::move(dispatches_), invalid_);
}

std::shared_ptr<CommandBuffer> ClCommandQueue::commandBuffer()
{
    return std::make_shared<ClCommandBuffer>(shared_from_this());
}

// Names and values are pasted into one string of compiler options, where a space would begin
// another option. "-1.5e+3" passes as a value and so does an empty one, but "4 -DX" is rejected
// for its space.
bool validMacro(const std::pair<std::string, std::string>& macro)
{
    static const std::regex name("[A-Za-z_][A-Za-z0-9_]*");
    static const std::regex value("[A-Za-z0-9_.+-]*");
    return std::regex_match(macro.first, name) && std::regex_match(macro.second, value);
}

// Takes over the context's reference. OpenCL keeps a context alive while queues, buffers or
// programs made in it exist, so those may outlive this object.
class ClDevice final : public Device {
public:
    ClDevice(cl_context context, cl_device_id device)
        : context_(context)
        , device_(device)
        , name_(deviceString(device, CL_DEVICE_NAME))
    {
        cl_device_type type = 0;
        clGetDeviceInfo(device_, CL_DEVICE_TYPE, sizeof type, &type, nullptr);
        // The type is a set of bits, tested in order of preference: a device marked both CPU and
        // default counts as cpu. If the query fails, type stays 0 and the result is other.
        type_ = (type & CL_DEVICE_TYPE_GPU) != 0           ? DeviceType::gpu
                : (type & CL_DEVICE_TYPE_CPU) != 0         ? DeviceType::cpu
                : (type & CL_DEVICE_TYPE_ACCELERATOR) != 0 ? DeviceType::accelerator
                                                           : DeviceType::other;
        cl_uint units = 0;
        clGetDeviceInfo(device_, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof units, &units, nullptr);
        // At least 1, even when the query fails, so callers can divide by it.
        computeUnits_ = units > 0 ? units : 1;
    }

    ~ClDevice() override
    {
        if (fillQueue_ != nullptr) {
            clReleaseCommandQueue(fillQueue_);
        }
        clReleaseContext(context_);
    }

    const std::string& name() const override { return name_; }
    DeviceType type() const override { return type_; }
    unsigned computeUnits() const override { return computeUnits_; }

    std::shared_ptr<CommandQueue> newCommandQueue() override
    {
        cl_int status = CL_SUCCESS;
        // No properties means an in-order queue. The dispatches rely on that: each one sees the
        // results of those before it, and the last event stands for them all.
        cl_command_queue queue = clCreateCommandQueue(context_, device_, 0, &status);
        if (status != CL_SUCCESS || queue == nullptr) {
            return nullptr;
        }
        return std::make_shared<ClCommandQueue>(queue);
    }

    std::shared_ptr<Library> newLibrary(const std::string& source, const CompileOptions& options, Error* error) override
    {
        // Fast math with the macro N=4 gives "-cl-fast-relaxed-math -DN=4". Macros are checked
        // before anything is created, so the early return has nothing to release.
        std::string flags = options.fastMathEnabled ? "-cl-fast-relaxed-math" : "";
        for (const auto& macro : options.preprocessorMacros) {
            if (!validMacro(macro)) {
                setError(error, invalidOptions, "invalid preprocessor macro " + macro.first);
                return nullptr;
            }
            flags += " -D" + macro.first + "=" + macro.second;
        }
        const char* text = source.c_str();
        const std::size_t length = source.size();
        cl_int status = CL_SUCCESS;
        cl_program program = clCreateProgramWithSource(context_, 1, &text, &length, &status);
        if (status != CL_SUCCESS || program == nullptr) {
            setError(error, compileFailed, callFailed("clCreateProgramWithSource", status));
            return nullptr;
        }
        // Without a callback the call returns only when the build has ended, so the status is
        // final.
        status = clBuildProgram(program, 1, &device_, flags.c_str(), nullptr, nullptr);
        if (status != CL_SUCCESS) {
            std::string log;
            std::size_t size = 0;
            if (clGetProgramBuildInfo(program, device_, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) == CL_SUCCESS &&
                size > 0) {
                log.resize(size);
                clGetProgramBuildInfo(program, device_, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
                while (!log.empty() && log.back() == '\0') {
                    log.pop_back();
                }
            }
            // The log had to be read before this, because it belongs to the program. When there is
            // one, it becomes the error message; otherwise the failed call and its status do.
            clReleaseProgram(program);
            setError(error, compileFailed, log.empty() ? callFailed("clBuildProgram", status) : log);
            return nullptr;
        }
        return std::make_shared<ClLibrary>(program);
    }

    std::shared_ptr<ComputePipelineState> newComputePipelineState(const Function& function, Error* error) override
    {
        // The function must come from this implementation, because its program handle is needed.
        const auto* clFunction = dynamic_cast<const ClFunction*>(&function);
        if (clFunction == nullptr) {
            setError(error, functionMissing, "not a function of this device");
            return nullptr;
        }
        cl_int status = CL_SUCCESS;
        cl_kernel probe = clCreateKernel(clFunction->program(), clFunction->name().c_str(), &status);
        if (status != CL_SUCCESS || probe == nullptr) {
            setError(error, pipelineFailed, callFailed("clCreateKernel", status));
            return nullptr;
        }
        // Both limits can be asked only of a kernel object, hence the probe. They start at 1 and a
        // reported zero is replaced by 1, so neither is ever zero.
        std::size_t width = 1;
        std::size_t maxThreads = 1;
        clGetKernelWorkGroupInfo(probe, device_, CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE, sizeof width, &width,
                                 nullptr);
        clGetKernelWorkGroupInfo(probe, device_, CL_KERNEL_WORK_GROUP_SIZE, sizeof maxThreads, &maxThreads, nullptr);
        clReleaseKernel(probe);
        return std::make_shared<ClPipelineState>(clFunction->program(), clFunction->name(), width > 0 ? width : 1,
                                                 maxThreads > 0 ? maxThreads : 1);
    }

    std::shared_ptr<Buffer> newBuffer(std::size_t length) override
    {
        if (length == 0) {
            return nullptr;
        }
        cl_int status = CL_SUCCESS;
        // The host may not read, write or map this memory; kernels and the device-side fill below
        // still can.
        cl_mem memory = clCreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_HOST_NO_ACCESS, length, nullptr, &status);
        if (status != CL_SUCCESS || memory == nullptr) {
            return nullptr;
        }
        // Wrapped before the fill, so that the early returns below release the memory.
        auto buffer = std::make_shared<ClBuffer>(memory, length);
        // OpenCL leaves new memory undefined; start from zeros as the system's
        // GPU buffers do. The fill also makes the allocation real.
        std::lock_guard lock(fillMutex_);
        if (fillQueue_ == nullptr) {
            fillQueue_ = clCreateCommandQueue(context_, device_, 0, &status);
            // The handle is reset after a failure so that the next buffer tries again to create
            // the queue.
            if (status != CL_SUCCESS) {
                fillQueue_ = nullptr;
                return nullptr;
            }
        }
        const cl_float zero = 0.0f;
        // The pattern is 4 bytes long and the length must be a multiple of it: 4096 is filled,
        // while 4098 makes the call fail and the result is nullptr.
        status = clEnqueueFillBuffer(fillQueue_, memory, &zero, sizeof zero, 0, length, 0, nullptr, nullptr);
        // Waits for the fill, because queues have no order among themselves: a kernel on another
        // queue could otherwise run before the zeros arrive.
        if (status != CL_SUCCESS || clFinish(fillQueue_) != CL_SUCCESS) {
            return nullptr;
        }
        return buffer;
    }

private:
    cl_context context_;
    cl_device_id device_;
    std::string name_;
    DeviceType type_ = DeviceType::other;
    unsigned computeUnits_ = 1;
    // Guards fillQueue_ and is held until the fill has finished, so buffers created at the same
    // time are filled one after another.
    std::mutex fillMutex_;
    cl_command_queue fillQueue_ = nullptr;
};

std::shared_ptr<Device> makeDevice(cl_platform_id platform, cl_device_id device)
{
    // A list of names and values ended by 0; it ties the context to the platform the device was
    // found on.
    const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform),
                                                0};
    cl_int status = CL_SUCCESS;
    cl_context context = clCreateContext(properties, 1, &device, nullptr, nullptr, &status);
    if (status != CL_SUCCESS || context == nullptr) {
        return nullptr;
    }
    return std::make_shared<ClDevice>(context, device);
}

std::shared_ptr<Device> discoverDevice()
{
    cl_uint count = 0;
    if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) {
        return nullptr;
    }
    std::vector<cl_platform_id> platforms(count);
    if (clGetPlatformIDs(count, platforms.data(), nullptr) != CL_SUCCESS) {
        return nullptr;
    }
    // The platforms are searched twice, so a GPU on any of them beats another's default device. If
    // the first has only a CPU and the second a GPU, the first pass skips the one and takes the
    // other.
    for (cl_device_type wanted : {cl_device_type(CL_DEVICE_TYPE_GPU), cl_device_type(CL_DEVICE_TYPE_DEFAULT)}) {
        for (cl_platform_id platform : platforms) {
            cl_device_id device = nullptr;
            if (clGetDeviceIDs(platform, wanted, 1, &device, nullptr) == CL_SUCCESS && device != nullptr) {
                return makeDevice(platform, device);
            }
        }
    }
    return nullptr;
}

unsigned hostProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this thread may run on, not those installed: pinned to 4 of 16, it
    // gives 4. If the call fails, the fallback is the library's count, which may be 0 and is then
    // raised to 1.
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::max(std::thread::hardware_concurrency(), 1U);
}

// The first look-up loads the OpenCL implementations, and PoCL's CPU device
// starts its worker threads then, inheriting the class, the nice value and the
// name of the thread that loads it. The look-up therefore runs on a thread of
// its own, in the GPU work's class (user-interactive) and named as its
// caller's thread, and PoCL is told beforehand how many workers to start (the
// variable is read once, when its devices are first set up; a value the user
// set is kept).
std::shared_ptr<Device> discoverDeviceAsLoad()
{
    const std::string workers = std::to_string(cpuDeviceThreadCount(hostProcessorCount()));
    ::setenv("POCL_MAX_PTHREAD_COUNT", workers.c_str(), 0);
    std::shared_ptr<Device> found;
    std::thread lookUp([&found] {
        setCurrentThreadClass(ThreadClass::userInteractive);
        found = discoverDevice();
    });
    // The join must come before the return: the thread writes to found by reference, and its
    // result is complete only once it has ended.
    lookUp.join();
    return found;
}

}  // namespace

unsigned cpuDeviceThreadCount(unsigned processors)
{
    // A quarter of the processors, rounded down but at least one: 16 give 4, 7 give 1, and 3 give
    // 0, raised to 1.
    return std::max(processors / 4, 1U);
}

// The first call runs the look-up and concurrent callers wait for it. Its result is kept even when
// it is null, so a device that appears later is not noticed.
std::shared_ptr<Device> Device::systemDefault()
{
    // Kept for the life of the process and never released: load threads may
    // still hold it while static objects are torn down at exit.
    static const auto* device = new std::shared_ptr<Device>(discoverDeviceAsLoad());
    return *device;
}

}  // namespace platform::gpu
