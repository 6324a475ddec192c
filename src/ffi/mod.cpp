// The module's entry point: multi-phase initialisation, no per-module state,
// and the declaration that we do not need the global interpreter lock.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

int module_exec(PyObject* module) {
    if (!PyModule_Check(module)) {
        PyErr_SetString(PyExc_TypeError, "module_exec expects a module");
        return -1;
    }
    PyObject* all = PyList_New(0);
    if (all == nullptr) return -1;
    return PyModule_Add(module, "__all__", all);
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_corvane", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__corvane() { return PyModuleDef_Init(&module_def); }
