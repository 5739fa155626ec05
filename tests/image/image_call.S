// SPDX-License-Identifier: Apache-2.0
// The checked thunk between the 32-bit Linux host and the image's routines.
//
// tq_image_call(ImageCall*) calls call->target with the call's argument words
// on a fresh stack frame, EBX, ESI, EDI and EBP set to known values and the
// direction flag clear, then records the stack pointer, those registers and
// the flags the routine left, and returns to the host on the host's own saved
// stack and registers whatever the routine did to them.
//
// tq_image_stub_entry is where each routine's stub jumps, with the stub's
// Routine in EAX and the host caller's arguments on the stack; it hands both to
// tq_image_dispatch (C++) and returns its EDX:EAX to the caller.

// Offsets in struct ImageCall (image_call.h).
#define CALL_TARGET 0
#define CALL_ARGUMENTS 4
#define CALL_ARGUMENT_BYTES 8
#define CALL_HOST_ESP 12
#define CALL_EXPECTED_ESP 16
#define CALL_EAX 20
#define CALL_EDX 24
#define CALL_ESP 28
#define CALL_EBX 32
#define CALL_ESI 36
#define CALL_EDI 40
#define CALL_EBP 44
#define CALL_EFLAGS 48

#define CANARY_EBX 0xB0B0B0B0
#define CANARY_ESI 0x5151E5E5
#define CANARY_EDI 0xD1D1ED1E
#define CANARY_EBP 0xEB0EB0EB

        .text
        .globl  tq_image_call
        .type   tq_image_call, @function
tq_image_call:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    20(%esp), %eax
        movl    %eax, tq_image_active_call
        movl    %esp, CALL_HOST_ESP(%eax)
        // The routine's frame: 16-byte aligned, the arguments copied in, a gap
        // above them so that a routine that pops too much takes nothing of ours.
        andl    $-16, %esp
        subl    $64, %esp
        movl    CALL_ARGUMENT_BYTES(%eax), %ecx
        subl    %ecx, %esp
        andl    $-16, %esp
        movl    %esp, %edi
        movl    CALL_ARGUMENTS(%eax), %esi
        cld
        rep movsb
        // A stdcall routine returns with its arguments popped.
        movl    %esp, %ecx
        addl    CALL_ARGUMENT_BYTES(%eax), %ecx
        movl    %ecx, CALL_EXPECTED_ESP(%eax)
        movl    $CANARY_EBX, %ebx
        movl    $CANARY_ESI, %esi
        movl    $CANARY_EDI, %edi
        movl    $CANARY_EBP, %ebp
        call    *CALL_TARGET(%eax)
        // Nothing the routine left can be trusted but the active call: record
        // everything before touching the stack.
        movl    %eax, tq_image_scratch
        movl    tq_image_active_call, %eax
        movl    %edx, CALL_EDX(%eax)
        movl    tq_image_scratch, %edx
        movl    %edx, CALL_EAX(%eax)
        movl    %esp, CALL_ESP(%eax)
        movl    %ebx, CALL_EBX(%eax)
        movl    %esi, CALL_ESI(%eax)
        movl    %edi, CALL_EDI(%eax)
        movl    %ebp, CALL_EBP(%eax)
        movl    CALL_HOST_ESP(%eax), %esp
        pushfl
        popl    %edx
        movl    %edx, CALL_EFLAGS(%eax)
        cld
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
        .size   tq_image_call, .-tq_image_call

        .globl  tq_image_stub_entry
        .type   tq_image_stub_entry, @function
tq_image_stub_entry:
        leal    4(%esp), %ecx
        pushl   %ecx
        pushl   %eax
        call    tq_image_dispatch
        addl    $8, %esp
        ret
        .size   tq_image_stub_entry, .-tq_image_stub_entry

        .bss
        .align  4
        .globl  tq_image_active_call
tq_image_active_call:
        .long   0
tq_image_scratch:
        .long   0

        .section .note.GNU-stack,"",@progbits
