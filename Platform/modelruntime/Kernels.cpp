// The arithmetic of the model runtime's operations. Tensors are row-major; an
// operation works on the last dimension, once per row of the leading ones.

#include <Eigen/Core>

#include "ModelGraph.h"

namespace platform::ml {
namespace {

using RowMajorMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstRows = Eigen::Map<const RowMajorMatrix>;
using Rows = Eigen::Map<RowMajorMatrix>;
using ConstVector = Eigen::Map<const Eigen::VectorXf>;

}  // namespace

// The caller sizes the output before the call, since the maps below write through output.data()
// and cannot grow it. ModelGraph::run also gives each step an output vector distinct from its
// inputs. Shapes are not checked here; ModelPackage::read has already matched them.
void runStep(const ModelGraph::Step& step, const std::vector<const std::vector<float>*>& inputs,
             std::vector<float>& output)
{
    const std::vector<float>& x = *inputs.front();
    const auto size = static_cast<Eigen::Index>(x.size());
    switch (step.type) {
    case OperationType::linear: {
        // Y (rows x out) = X (rows x in) * W^T + b
        const ConstRows input(x.data(), step.rows, step.columns);
        const ConstRows weight(step.weight->data(), step.outputSize, step.columns);
        Rows result(output.data(), step.rows, step.outputSize);
        // noalias writes the product straight into the result without a temporary, which holds
        // only because output and input are different vectors. For 6 rows of 4 columns and
        // outputSize 3, a 6x4 input times a 4x3 transposed weight gives 6x3.
        result.noalias() = input * weight.transpose();
        if (step.bias != nullptr) {
            result.rowwise() += ConstVector(step.bias->data(), step.outputSize).transpose();
        }
        break;
    }
    case OperationType::relu:
        Eigen::Map<Eigen::ArrayXf>(output.data(), size) = Eigen::Map<const Eigen::ArrayXf>(x.data(), size).max(0.0f);
        break;
    case OperationType::tanh:
        Eigen::Map<Eigen::ArrayXf>(output.data(), size) = Eigen::Map<const Eigen::ArrayXf>(x.data(), size).tanh();
        break;
    case OperationType::sigmoid:
        Eigen::Map<Eigen::ArrayXf>(output.data(), size) =
            (1.0f + (-Eigen::Map<const Eigen::ArrayXf>(x.data(), size)).exp()).inverse();
        break;
    case OperationType::add:
        Eigen::Map<Eigen::ArrayXf>(output.data(), size) = Eigen::Map<const Eigen::ArrayXf>(x.data(), size) +
                                                          Eigen::Map<const Eigen::ArrayXf>(inputs[1]->data(), size);
        break;
    case OperationType::layerNorm: {
        const ConstRows input(x.data(), step.rows, step.columns);
        Rows result(output.data(), step.rows, step.columns);
        for (Eigen::Index row = 0; row < step.rows; ++row) {
            const auto values = input.row(row).array();
            const float mean = values.mean();
            // The mean of the squares divides by the column count, not by one less. Epsilon goes
            // under the root so that a row of equal values gives zeros instead of a division by
            // zero.
            const float variance = (values - mean).square().mean();
            result.row(row).array() = (values - mean) / std::sqrt(variance + step.epsilon);
        }
        break;
    }
    case OperationType::softmax: {
        const ConstRows input(x.data(), step.rows, step.columns);
        Rows result(output.data(), step.rows, step.columns);
        for (Eigen::Index row = 0; row < step.rows; ++row) {
            const auto values = input.row(row).array();
            // Subtracting the row's maximum leaves the quotients unchanged but keeps exp from
            // overflowing. For 1000 and 1001 the powers are about 0.368 and 1, which divide by
            // their sum to about 0.269 and 0.731.
            result.row(row).array() = (values - values.maxCoeff()).exp();
            result.row(row) /= result.row(row).sum();
        }
        break;
    }
    case OperationType::reshape: output = x; break;
    }
}

}  // namespace platform::ml
