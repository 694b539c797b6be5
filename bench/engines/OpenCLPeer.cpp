// A plain OpenCL program that runs the GPU engine's kernel as fast as it
// goes: the same source, step count and compile options, on the device the
// engine picks (the first GPU of any platform, else the first platform's
// default device), with as many device threads as the engine's (PoCL's
// thread count, unless POCL_MAX_PTHREAD_COUNT is set). One in-order queue is
// kept two dispatches deep, each dispatch grown until it lasts about 100 ms,
// so that its overhead hardly counts. The GPU engine's throughput
// (EngineBench's GPUEngineThroughput) is measured against it.
//
//   OpenCLPeer [seconds]      (default 5)
//
// Prints "threads_per_s", "device", "device_threads", "grid" and
// "iterations", one per line, as a name and a value.

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "Platform/GpuCompute.h"
#include "engines/GPUStressEngine.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what, cl_int status)
{
    std::fprintf(stderr, "OpenCLPeer: %s failed (%d)\n", what, status);
    std::exit(1);
}

void check(const char* what, cl_int status)
{
    if (status != CL_SUCCESS) {
        fail(what, status);
    }
}

cl_device_id pickDevice(cl_platform_id& platformOut)
{
    cl_uint count = 0;
    check("clGetPlatformIDs", clGetPlatformIDs(0, nullptr, &count));
    std::vector<cl_platform_id> platforms(count);
    check("clGetPlatformIDs", clGetPlatformIDs(count, platforms.data(), nullptr));
    for (cl_device_type wanted : {cl_device_type(CL_DEVICE_TYPE_GPU), cl_device_type(CL_DEVICE_TYPE_DEFAULT)}) {
        for (cl_platform_id platform : platforms) {
            cl_device_id device = nullptr;
            if (clGetDeviceIDs(platform, wanted, 1, &device, nullptr) == CL_SUCCESS && device != nullptr) {
                platformOut = platform;
                return device;
            }
        }
    }
    fail("finding a device", CL_DEVICE_NOT_FOUND);
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    cpu_set_t set;
    CPU_ZERO(&set);
    const unsigned processors = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    ::setenv("POCL_MAX_PTHREAD_COUNT", std::to_string(platform::gpu::cpuDeviceThreadCount(processors)).c_str(), 0);

    cl_platform_id platform = nullptr;
    cl_device_id device = pickDevice(platform);
    char name[256] = {};
    clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof name - 1, name, nullptr);
    cl_device_type type = 0;
    clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr);
    cl_uint units = 1;
    clGetDeviceInfo(device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof units, &units, nullptr);
    const auto shape = GPULoadShape::forDevice(
        (type & CL_DEVICE_TYPE_CPU) != 0 ? platform::gpu::DeviceType::cpu : platform::gpu::DeviceType::gpu, units);

    cl_int status = CL_SUCCESS;
    const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform),
                                                0};
    cl_context context = clCreateContext(properties, 1, &device, nullptr, nullptr, &status);
    check("clCreateContext", status);
    cl_command_queue queue = clCreateCommandQueue(context, device, 0, &status);
    check("clCreateCommandQueue", status);
    const char* source = GPUStressEngine::kernelSource;
    cl_program program = clCreateProgramWithSource(context, 1, &source, nullptr, &status);
    check("clCreateProgramWithSource", status);
    const std::string options = "-cl-fast-relaxed-math -DBURN_ITERATIONS=" + std::to_string(shape.iterations) + "u";
    check("clBuildProgram", clBuildProgram(program, 1, &device, options.c_str(), nullptr, nullptr));
    cl_kernel kernel = clCreateKernel(program, "burn", &status);
    check("clCreateKernel", status);
    const std::size_t floats = GPUStressEngine::bufferLength / sizeof(float);
    cl_mem buffer = clCreateBuffer(context, CL_MEM_READ_WRITE, GPUStressEngine::bufferLength, nullptr, &status);
    check("clCreateBuffer", status);
    const cl_float zero = 0;
    check("clEnqueueFillBuffer", clEnqueueFillBuffer(queue, buffer, &zero, sizeof zero, 0,
                                                     GPUStressEngine::bufferLength, 0, nullptr, nullptr));
    check("clSetKernelArg", clSetKernelArg(kernel, 0, sizeof(cl_mem), &buffer));
    std::size_t local = 1;
    clGetKernelWorkGroupInfo(kernel, device, CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE, sizeof local, &local,
                             nullptr);

    const auto enqueue = [&](std::size_t grid) {
        cl_event event = nullptr;
        check("clEnqueueNDRangeKernel",
              clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &grid, &local, 0, nullptr, &event));
        clFlush(queue);
        return event;
    };
    // The first run builds the device's code; then the grid grows until one
    // dispatch lasts about 100 ms (or fills the buffer).
    std::size_t grid = local;
    cl_event first = enqueue(grid);
    check("clWaitForEvents", clWaitForEvents(1, &first));
    clReleaseEvent(first);
    for (;;) {
        const auto start = Clock::now();
        cl_event event = enqueue(grid);
        check("clWaitForEvents", clWaitForEvents(1, &event));
        clReleaseEvent(event);
        if (secondsSince(start) >= 0.1 || grid * 2 > floats) {
            break;
        }
        grid *= 2;
    }

    // From here on the device always has a dispatch waiting behind the one
    // it runs; the time ends with the last dispatch counted.
    const auto start = Clock::now();
    std::deque<cl_event> inFlight{enqueue(grid), enqueue(grid)};
    std::uint64_t completed = 0;
    double elapsed = 0;
    while (elapsed < seconds) {
        cl_event oldest = inFlight.front();
        inFlight.pop_front();
        check("clWaitForEvents", clWaitForEvents(1, &oldest));
        clReleaseEvent(oldest);
        elapsed = secondsSince(start);
        completed += grid;
        inFlight.push_back(enqueue(grid));
    }
    clFinish(queue);
    for (cl_event event : inFlight) {
        clReleaseEvent(event);
    }

    std::printf("threads_per_s %.0f\n", static_cast<double>(completed) / elapsed);
    std::printf("device %s\n", name);
    std::printf("device_threads %u\n", (type & CL_DEVICE_TYPE_CPU) != 0 ? units : 0);
    std::printf("grid %zu\n", grid);
    std::printf("iterations %u\n", shape.iterations);
    clReleaseMemObject(buffer);
    clReleaseKernel(kernel);
    clReleaseProgram(program);
    clReleaseCommandQueue(queue);
    clReleaseContext(context);
    return 0;
}
