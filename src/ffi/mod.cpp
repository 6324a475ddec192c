// The module's entry point and the table of its eight operations, whose bodies live
// in their own files. The execution step fills the module with the functions, the
// option constants and the classes, listing each name in __all__ as it goes; the
// first failure fails the import.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstdint>

#include "common/hot.hpp"
#include "ffi/convert/dict_table.hpp"
#include "ffi/convert/node.hpp"
#include "ffi/dump_includes.hpp"
#include "ffi/dumps.hpp"
#include "ffi/loads.hpp"
#include "ffi/runtime.hpp"
#include "ffi/schema_ref.hpp"
#include "ffi/types.hpp"
#include "ffi/yaml_version.hpp"

namespace corvane::ffi {

namespace {

using Operation = PyObject* (*)(PyObject* const*, Py_ssize_t, PyObject*);

// The operation bodies take no module argument.
template <Operation Op>
CORVANE_HOT PyObject* operation_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return Op(args, nargs, kwnames);
}

// ---- the table -------------------------------------------------------------------------

using FastBody = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// The C-callable shell around a body: no C++ exception gets past it.
template <FastBody Body>
CORVANE_HOT PyObject* trampoline(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return call_guarded([&] { return Body(self, args, nargs, kwnames); }, static_cast<PyObject*>(nullptr));
}

template <FastBody Body>
constexpr PyMethodDef function(const char* name, const char* doc) {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(trampoline<Body>)),
            METH_FASTCALL | METH_KEYWORDS, doc};
}

// Each documentation text is the signature alone, so __text_signature__ carries it.
PyMethodDef functions[] = {
    function<operation_body<loads_operation>>(
        "loads",
        "loads(data, /, *, option=None, include_dir=None, schema=None, schema_resolver=None, "
        "tag_handler=None, tags=None, root_path=None, on_missing_secret=None, "
        "on_missing_env_var=None)\n--\n\n"),
    function<operation_body<loads_all_operation>>(
        "loads_all", "loads_all(data, /, *, option=None, tag_handler=None, tags=None)\n--\n\n"),
    function<operation_body<dumps_operation>>(
        "dumps", "dumps(obj, /, *, default=None, option=None, serializers=None, width=None)\n--\n\n"),
    function<operation_body<to_json_operation>>("to_json", "to_json(obj, /, *, default=None, option=None)\n--\n\n"),
    function<operation_body<schema_ref_operation>>("schema_ref", "schema_ref(data, /)\n--\n\n"),
    function<operation_body<yaml_version_operation>>("yaml_version", "yaml_version(data, /)\n--\n\n"),
    function<operation_body<dump_includes_operation>>("dump_includes",
                                                      "dump_includes(doc, /, *, include_dir=None)\n--\n\n"),
    function<operation_body<dump_includes_map_operation>>("dump_includes_map", "dump_includes_map(doc, /)\n--\n\n"),
};

// Test support: present on the module, absent from __all__.
PyMethodDef hidden_functions[] = {
    function<operation_body<value_tree_operation>>(
        "_value_tree", "_value_tree(obj, /, *, default=None, option=None, serializers=None)\n--\n\n"),
    function<operation_body<py_to_node_operation>>(
        "_py_to_node", "_py_to_node(obj, /, *, mode=None, double_quotes=None, timestamps=None)\n--\n\n"),
    function<operation_body<node_value_operation>>("_node_value",
                                                   "_node_value(data, /, *, mode=None, key=None)\n--\n\n"),
};

// In bit order: the constant's value is 1 << its index.
constexpr std::array<const char*, 34> option_names = {
    "OPT_YAML_1_1",
    "OPT_PYYAML_COMPAT",
    "OPT_UPGRADE_1_1",
    "OPT_YAML_1_1_WARN",
    "OPT_ROUND_TRIP",
    "OPT_ANNOTATED",
    "OPT_ANNOTATE_NUMBERS",
    "OPT_INCLUDES",
    "OPT_INCLUDE_DIR_RECURSIVE",
    "OPT_SECRETS",
    "OPT_ENV_VAR",
    "OPT_SECRET_NOT_FOUND_WARN",
    "OPT_ENV_VAR_NOT_FOUND_WARN",
    "OPT_PASSTHROUGH_TAG",
    "OPT_DUPLICATE_KEYS_ERROR",
    "OPT_DUPLICATE_KEYS_WARN",
    "OPT_REJECT_COMPLEX_KEYS",
    "OPT_INDENT_2",
    "OPT_INDENT_4",
    "OPT_INDENTLESS_SEQUENCES",
    "OPT_FLOW_STYLE",
    "OPT_SORT_KEYS",
    "OPT_EXPLICIT_START",
    "OPT_EXPLICIT_END",
    "OPT_SINGLE_QUOTES",
    "OPT_NULL_AS_KEYWORD",
    "OPT_NULL_AS_TILDE",
    "OPT_SERIALIZE_NUMPY",
    "OPT_PASSTHROUGH_DATETIME",
    "OPT_PASSTHROUGH_DATACLASS",
    "OPT_OMIT_MICROSECONDS",
    "OPT_NAIVE_UTC",
    "OPT_UTC_Z",
    "OPT_TIMESTAMPS",
};

// Sets the attribute and lists the name in __all__ (made on first use).
bool add_name(PyObject* module, PyObject* name, PyObject* value) {
    if (PyObject_SetAttr(module, name, value) < 0) return false;
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        all = Ref::steal(PyList_New(0));
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
    }
    return PyList_Append(all.get(), name) == 0;
}

bool add_named(PyObject* module, const char* name, PyObject* value) {
    Ref key = Ref::steal(PyUnicode_InternFromString(name));
    return key && add_name(module, key.get(), value);
}

int module_exec_body(PyObject* module) {
    // The classes, the exception-class cells and the caches are process-wide objects
    // of the main interpreter. A subinterpreter that may load modules marked as not
    // supporting it (one with the legacy configuration) would be handed them and
    // could not catch its own errors: refuse it here as well.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError,
                        "module _corvane does not support loading in subinterpreters: only the main interpreter "
                        "can import it");
        return -1;
    }
    if (!PyModule_Check(module)) {
        PyErr_Format(PyExc_TypeError, "expected a module, got %T", module);
        return -1;
    }
    if (!learn_dict_table_layout()) return -1;
    Ref module_name = Ref::steal(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    for (PyMethodDef& def : functions) {
        Ref function = Ref::steal(PyCFunction_NewEx(&def, module, module_name.get()));
        if (!function) return -1;
        Ref name = Ref::steal(PyObject_GetAttrString(function.get(), "__name__"));
        if (!name) return -1;
        if (!PyUnicode_Check(name.get())) {
            PyErr_Format(PyExc_TypeError, "function __name__ must be str, not %T", name.get());
            return -1;
        }
        if (!add_name(module, name.get(), function.get())) return -1;
    }
    for (PyMethodDef& def : hidden_functions) {
        Ref function = Ref::steal(PyCFunction_NewEx(&def, module, module_name.get()));
        if (!function || PyModule_AddObjectRef(module, def.ml_name, function.get()) < 0) return -1;
    }
    for (std::size_t bit = 0; bit < option_names.size(); ++bit) {
        Ref value = Ref::steal(PyLong_FromUnsignedLongLong(std::uint64_t{1} << bit));
        if (!value || !add_named(module, option_names[bit], value.get())) return -1;
    }
    for (std::size_t i = 0; i < class_count; ++i) {
        auto which = static_cast<ClassId>(i);
        PyTypeObject* cls = class_object(which);
        if (cls == nullptr || !add_named(module, class_name(which), reinterpret_cast<PyObject*>(cls))) return -1;
    }
    // The package exports these under their own names, after its other classes.
    Ref scalars = Ref::steal(annotated_scalar_classes());
    if (!scalars || PyModule_AddObjectRef(module, "_annotated_scalar_classes", scalars.get()) < 0) return -1;
    return 0;
}

int module_exec(PyObject* module) noexcept {
    return call_guarded([&] { return module_exec_body(module); }, -1);
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    // The classes and caches are process-wide, so the main interpreter alone (the
    // execution step refuses the subinterpreters this slot lets through).
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_corvane", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace corvane::ffi

PyMODINIT_FUNC PyInit__corvane() { return PyModuleDef_Init(&corvane::ffi::module_def); }
