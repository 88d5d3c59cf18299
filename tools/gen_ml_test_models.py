#!/usr/bin/python3
# Makes the two tiny models the machine-learning smoke tests load:
#   classifier.onnx  an image classifier: input "image" float [1,3,8,8];
#                    output "classLabelProbs" [1,3], the softmax of the mean
#                    of each colour channel scaled by 8; labels in the
#                    metadata property "classLabels", one per line.
#   general.onnx     a feature model: inputs "x" and "y" float [1,1];
#                    outputs "sum" and "product" [1,1]; metadata author,
#                    description, license, version and one creator key.
# Run with Debian's python3-onnx: /usr/bin/python3 tools/gen_ml_test_models.py
import os
import onnx
from onnx import helper, TensorProto

out = os.path.join(os.path.dirname(__file__), '..', 'platform', 'MachineLearning', 'testdata')


def save(model, name):
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(out, name))


def meta(model, props):
    for k, v in props.items():
        e = model.metadata_props.add()
        e.key = k
        e.value = v


image = helper.make_tensor_value_info('image', TensorProto.FLOAT, [1, 3, 8, 8])
probs = helper.make_tensor_value_info('classLabelProbs', TensorProto.FLOAT, [1, 3])
scale = helper.make_tensor('scale', TensorProto.FLOAT, [1], [8.0])
nodes = [
    helper.make_node('ReduceMean', ['image'], ['means'], axes=[2, 3], keepdims=0),
    helper.make_node('Mul', ['means', 'scale'], ['scaled']),
    helper.make_node('Softmax', ['scaled'], ['classLabelProbs'], axis=1),
]
graph = helper.make_graph(nodes, 'colour', [image], [probs], [scale])
classifier = helper.make_model(graph, opset_imports=[helper.make_opsetid('', 11)], producer_name='corvane-tests')
classifier.ir_version = 7
meta(classifier, {'classLabels': 'red\ngreen\nblue', 'author': 'Corvane tests'})
save(classifier, 'classifier.onnx')

x = helper.make_tensor_value_info('x', TensorProto.FLOAT, [1, 1])
y = helper.make_tensor_value_info('y', TensorProto.FLOAT, [1, 1])
s = helper.make_tensor_value_info('sum', TensorProto.FLOAT, [1, 1])
p = helper.make_tensor_value_info('product', TensorProto.FLOAT, [1, 1])
nodes = [helper.make_node('Add', ['x', 'y'], ['sum']), helper.make_node('Mul', ['x', 'y'], ['product'])]
graph = helper.make_graph(nodes, 'arith', [x, y], [s, p])
general = helper.make_model(graph, opset_imports=[helper.make_opsetid('', 11)], producer_name='corvane-tests')
general.ir_version = 7
meta(general, {'author': 'Corvane tests', 'description': 'sum and product', 'license': 'MIT',
               'version': '1.0', 'purpose': 'smoke test'})
save(general, 'general.onnx')
